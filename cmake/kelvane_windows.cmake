# What the MinGW-w64 cross build (cmake/mingw-w64-x86_64.cmake) links against, all made inside
# the build from files kept in the tree or fetched once into a cache:
#   OBS::libobs, OBS::obs-frontend-api  the host's headers with import libraries that dlltool makes
#                                       from the name lists in cmake/windows/*.def;
#   Freetype::Freetype                  FreeType built statically with the same toolchain from
#                                       Debian's source package (scripts/setup.sh unpacks it);
#   kelvane::lsl                        lsl.dll of the pylsl wheel for win_amd64, with an import
#                                       library made from the DLL's own export table.
# Also kelvane_install_lsl_runtime(destination) and kelvane_windows_module(target).
#
# The FreeType build goes to KELVANE_WINDOWS_CACHE (build/cache), shared by every Windows build
# of the tree and made only when missing; the wheel to the wheel cache (kelvane_wheels.cmake).

set(KELVANE_WINDOWS_CACHE "${PROJECT_SOURCE_DIR}/build/cache"
    CACHE PATH "Folder that keeps the Windows build's FreeType build and liblsl wheel")
set(KELVANE_WINDOWS_DEFS "${PROJECT_SOURCE_DIR}/cmake/windows")
set(KELVANE_PYLSL_VERSION "1.18.6")

find_program(KELVANE_GENDEF NAMES gendef REQUIRED)
include(kelvane_wheels)

function(_kelvane_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${result}):\n${output}")
  endif()
endfunction()

# An import library for <dll> from a .def list: dlltool makes one thunk per named function.
function(_kelvane_import_library def dll output)
  _kelvane_run(${CMAKE_DLLTOOL} --input-def "${def}" --dllname "${dll}" --output-lib "${output}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
endfunction()

# C99 formatting (%zu, %lld) in every printf-like call, as the host's own Windows build has from
# its C runtime. The host declares blog printf-like, which this compiler checks against the old
# msvcrt printf that lacks %zu; the Linux build checks the same formats against C99.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
add_compile_options(-Wno-format)

# ---------------------------------------------------------------------------------------------
# The host

# Outside MSVC the host's headers take their SSE types from SIMDe; a folder holding only a link
# to it keeps the rest of the build machine's headers off the cross compiler's path.
set(_kelvane_simde_folder "${CMAKE_BINARY_DIR}/host-include")
file(MAKE_DIRECTORY "${_kelvane_simde_folder}")
file(CREATE_LINK /usr/include/simde "${_kelvane_simde_folder}/simde" SYMBOLIC)
set(KELVANE_HOST_INCLUDE_DIRS /usr/include/obs "${_kelvane_simde_folder}")
set(KELVANE_HOST_IMPORT_DIR "${CMAKE_BINARY_DIR}/host-import")
file(MAKE_DIRECTORY "${KELVANE_HOST_IMPORT_DIR}")

foreach(host IN ITEMS obs obs-frontend-api)
  set(library "${KELVANE_HOST_IMPORT_DIR}/lib${host}.dll.a")
  _kelvane_import_library("${KELVANE_WINDOWS_DEFS}/${host}.def" "${host}.dll" "${library}")
  if(host STREQUAL "obs")
    set(target OBS::libobs)
  else()
    set(target OBS::obs-frontend-api)
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${library}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${KELVANE_HOST_INCLUDE_DIRS}")
endforeach()

# ---------------------------------------------------------------------------------------------
# FreeType

set(_kelvane_freetype_prefix "${KELVANE_WINDOWS_CACHE}/freetype-mingw")
set(_kelvane_freetype_library "${_kelvane_freetype_prefix}/lib/libfreetype.a")
file(GLOB _kelvane_freetype_sources LIST_DIRECTORIES true
     "${KELVANE_WINDOWS_CACHE}/freetype-source/freetype-2*")
list(FILTER _kelvane_freetype_sources INCLUDE REGEX "/freetype-2[^/]*$")
if(NOT EXISTS "${_kelvane_freetype_library}")
  if(NOT _kelvane_freetype_sources)
    message(FATAL_ERROR "FreeType's source package is not in ${KELVANE_WINDOWS_CACHE}/freetype-source:"
                        " run scripts/setup.sh")
  endif()
  list(GET _kelvane_freetype_sources 0 _kelvane_freetype_source)
  message(STATUS "Building FreeType for Windows from ${_kelvane_freetype_source}")
  set(_kelvane_freetype_build "${KELVANE_WINDOWS_CACHE}/freetype-mingw-build")
  file(REMOVE_RECURSE "${_kelvane_freetype_build}")
  # Only the font formats themselves: no zlib, bzip2, PNG, HarfBuzz or Brotli to carry along.
  _kelvane_run(
    ${CMAKE_COMMAND} -S "${_kelvane_freetype_source}" -B "${_kelvane_freetype_build}" -G Ninja
    "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_INSTALL_PREFIX=${_kelvane_freetype_prefix}" -DBUILD_SHARED_LIBS=OFF
    -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON
    -DFT_DISABLE_BROTLI=ON)
  _kelvane_run(${CMAKE_COMMAND} --build "${_kelvane_freetype_build}" -j 6)
  _kelvane_run(${CMAKE_COMMAND} --install "${_kelvane_freetype_build}")
  file(REMOVE_RECURSE "${_kelvane_freetype_build}")
endif()
add_library(Freetype::Freetype STATIC IMPORTED GLOBAL)
set_target_properties(
  Freetype::Freetype PROPERTIES IMPORTED_LOCATION "${_kelvane_freetype_library}"
                                INTERFACE_INCLUDE_DIRECTORIES "${_kelvane_freetype_prefix}/include/freetype2")
message(STATUS "FreeType for Windows: ${_kelvane_freetype_library}")

# ---------------------------------------------------------------------------------------------
# liblsl

kelvane_fetch_wheel(_kelvane_wheel "pylsl-${KELVANE_PYLSL_VERSION}-py3-none-win_amd64.whl"
                    "pylsl==${KELVANE_PYLSL_VERSION}" win_amd64
                    2ea0d831cc38653a2fc69a6242ffeb2315b82ab31719c255330afe3d6b7421dc)
set(_kelvane_lsl_folder "${CMAKE_BINARY_DIR}/lsl")
set(KELVANE_LSL_DLL "${_kelvane_lsl_folder}/lsl.dll")
set(_kelvane_lsl_import "${_kelvane_lsl_folder}/liblsl.dll.a")
if(NOT EXISTS "${_kelvane_lsl_import}" OR "${_kelvane_wheel}" IS_NEWER_THAN "${_kelvane_lsl_import}")
  file(REMOVE_RECURSE "${_kelvane_lsl_folder}")
  file(MAKE_DIRECTORY "${_kelvane_lsl_folder}/wheel")
  file(ARCHIVE_EXTRACT INPUT "${_kelvane_wheel}" DESTINATION "${_kelvane_lsl_folder}/wheel"
       PATTERNS "pylsl/lib/lsl.dll")
  file(RENAME "${_kelvane_lsl_folder}/wheel/pylsl/lib/lsl.dll" "${KELVANE_LSL_DLL}")
  file(REMOVE_RECURSE "${_kelvane_lsl_folder}/wheel")
  # The DLL's export table as a .def list, then the import library from that list.
  _kelvane_run(${CMAKE_COMMAND} -E chdir "${_kelvane_lsl_folder}" ${KELVANE_GENDEF} lsl.dll)
  _kelvane_import_library("${_kelvane_lsl_folder}/lsl.def" "lsl.dll" "${_kelvane_lsl_import}")
endif()
add_library(kelvane_lsl_imported SHARED IMPORTED GLOBAL)
set_target_properties(kelvane_lsl_imported PROPERTIES IMPORTED_IMPLIB "${_kelvane_lsl_import}"
                                                      IMPORTED_LOCATION "${KELVANE_LSL_DLL}")
add_library(kelvane::lsl ALIAS kelvane_lsl_imported)
message(STATUS "liblsl for Windows: ${KELVANE_LSL_DLL}")

# The host searches the plug-in's own folder for the DLLs it imports.
function(kelvane_install_lsl_runtime destination)
  install(FILES "${KELVANE_LSL_DLL}" DESTINATION ${destination})
endfunction()

# ---------------------------------------------------------------------------------------------
# The packages: two zips and the installer (cmake/kelvane_windows_package.cmake)

find_program(KELVANE_MAKENSIS NAMES makensis)
if(NOT KELVANE_MAKENSIS)
  message(FATAL_ERROR "makensis (Debian's nsis) makes the Windows installer: run scripts/setup.sh")
endif()
set(KELVANE_WINDOWS_PACKAGE_NAME "kelvane-${PROJECT_VERSION}-windows-x64")
set(KELVANE_WINDOWS_PACKAGE_STAGE "${CMAKE_BINARY_DIR}/package/${KELVANE_WINDOWS_PACKAGE_NAME}")
set(KELVANE_WINDOWS_PACKAGE "${CMAKE_BINARY_DIR}/${KELVANE_WINDOWS_PACKAGE_NAME}.zip")
set(KELVANE_WINDOWS_PROGRAMDATA_PACKAGE
    "${CMAKE_BINARY_DIR}/${KELVANE_WINDOWS_PACKAGE_NAME}-programdata.zip")
set(KELVANE_WINDOWS_INSTALLER "${CMAKE_BINARY_DIR}/${KELVANE_WINDOWS_PACKAGE_NAME}-setup.exe")

# The plug-in DLL exports its five entry points and nothing else. The packages hold what the
# install rules put under the host's folder.
function(kelvane_windows_module target)
  target_sources(${target} PRIVATE "${KELVANE_WINDOWS_DEFS}/kelvane.def")
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${KELVANE_DOC_DIR}
          RENAME kelvane-LICENSE.txt)
  set(script "${PROJECT_SOURCE_DIR}/cmake/kelvane_windows_package.cmake")
  set(nsis_script "${KELVANE_WINDOWS_DEFS}/kelvane-installer.nsi")
  set(install_text "${KELVANE_WINDOWS_DEFS}/kelvane-install.txt")
  add_custom_command(
    OUTPUT "${KELVANE_WINDOWS_PACKAGE}" "${KELVANE_WINDOWS_PROGRAMDATA_PACKAGE}"
           "${KELVANE_WINDOWS_INSTALLER}"
    COMMAND
      ${CMAKE_COMMAND} "-DBINARY_DIR=${CMAKE_BINARY_DIR}" "-DNAME=${KELVANE_WINDOWS_PACKAGE_NAME}"
      "-DVERSION=${PROJECT_VERSION}" "-DMODULE_DIR=${KELVANE_MODULE_DIR}"
      "-DDATA_DIR=${KELVANE_DATA_DIR}" "-DINSTALL_TEXT=${install_text}"
      "-DNSIS_SCRIPT=${nsis_script}" "-DMAKENSIS=${KELVANE_MAKENSIS}" -P "${script}"
    DEPENDS ${target} "${script}" "${nsis_script}" "${install_text}"
            "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/data/text_default.effect"
            "${PROJECT_SOURCE_DIR}/data/Roboto-LICENSE.txt" "${KELVANE_LSL_DLL}"
            "$<$<TARGET_EXISTS:kelvane-align>:$<TARGET_FILE:kelvane-align>>"
    COMMENT "Packaging ${KELVANE_WINDOWS_PACKAGE_NAME}: zips and installer"
    VERBATIM)
  add_custom_target(kelvane_windows_package ALL DEPENDS "${KELVANE_WINDOWS_PACKAGE}"
                                                         "${KELVANE_WINDOWS_PROGRAMDATA_PACKAGE}"
                                                         "${KELVANE_WINDOWS_INSTALLER}")
endfunction()

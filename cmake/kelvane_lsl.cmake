# Provides the target kelvane::lsl and kelvane_install_lsl_runtime(destination).
#
# An installed liblsl with its own CMake package is preferred. Otherwise the liblsl shared library
# that the pylsl wheel carries (liblsl 1.18) is used: found in the work tree's virtual environment
# (.venv) or given as KELVANE_LSL_LIBRARY. The build keeps a copy under the library's soname
# (liblsl.so.2), which also goes into the installed plug-in's own folder.

set(KELVANE_LSL_LIBRARY "" CACHE FILEPATH "liblsl shared library to link when no LSL package is installed")

if(NOT KELVANE_LSL_LIBRARY)
  find_package(LSL CONFIG QUIET)
endif()

if(LSL_FOUND AND TARGET LSL::lsl)
  message(STATUS "liblsl: installed package ${LSL_DIR}")
  add_library(kelvane::lsl ALIAS LSL::lsl)
  # On Windows the host finds the DLL only beside the module; elsewhere the installed package is
  # found through the system's library path.
  function(kelvane_install_lsl_runtime destination)
    if(WIN32)
      install(FILES $<TARGET_FILE:LSL::lsl> DESTINATION ${destination})
    endif()
  endfunction()
  return()
endif()

if(NOT KELVANE_LSL_LIBRARY)
  file(GLOB _kelvane_lsl_candidates
       "${CMAKE_CURRENT_SOURCE_DIR}/.venv/lib/python3*/site-packages/pylsl/lib/liblsl*.so*"
       "${CMAKE_CURRENT_SOURCE_DIR}/.venv/Lib/site-packages/pylsl/lib/lsl*.lib")
  list(SORT _kelvane_lsl_candidates)
  list(LENGTH _kelvane_lsl_candidates _kelvane_lsl_count)
  if(_kelvane_lsl_count EQUAL 0)
    message(FATAL_ERROR "liblsl not found: run scripts/setup.sh (installs the pylsl wheel into "
                        ".venv), install liblsl with its CMake package, or set KELVANE_LSL_LIBRARY.")
  endif()
  list(GET _kelvane_lsl_candidates 0 _kelvane_lsl_found)
  set(KELVANE_LSL_LIBRARY "${_kelvane_lsl_found}" CACHE FILEPATH
      "liblsl shared library to link when no LSL package is installed" FORCE)
endif()
message(STATUS "liblsl: ${KELVANE_LSL_LIBRARY}")

add_library(kelvane_lsl_imported SHARED IMPORTED GLOBAL)
if(WIN32)
  set_target_properties(kelvane_lsl_imported PROPERTIES IMPORTED_IMPLIB "${KELVANE_LSL_LIBRARY}")
  set(KELVANE_LSL_RUNTIME "")
else()
  set(_kelvane_lsl_soname "liblsl.so.2")
  find_program(KELVANE_OBJDUMP NAMES objdump)
  if(KELVANE_OBJDUMP)
    execute_process(COMMAND ${KELVANE_OBJDUMP} -p "${KELVANE_LSL_LIBRARY}"
                    OUTPUT_VARIABLE _kelvane_lsl_dump ERROR_QUIET)
    if(_kelvane_lsl_dump MATCHES "SONAME +([^\n ]+)")
      set(_kelvane_lsl_soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(KELVANE_LSL_RUNTIME "${CMAKE_BINARY_DIR}/lsl/${_kelvane_lsl_soname}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lsl")
  configure_file("${KELVANE_LSL_LIBRARY}" "${KELVANE_LSL_RUNTIME}" COPYONLY)
  set_target_properties(kelvane_lsl_imported PROPERTIES IMPORTED_LOCATION "${KELVANE_LSL_RUNTIME}"
                                                        IMPORTED_SONAME "${_kelvane_lsl_soname}")
endif()
add_library(kelvane::lsl ALIAS kelvane_lsl_imported)

function(kelvane_install_lsl_runtime destination)
  if(KELVANE_LSL_RUNTIME)
    install(FILES "${KELVANE_LSL_RUNTIME}" DESTINATION ${destination})
  endif()
endfunction()

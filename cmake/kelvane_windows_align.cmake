# FFmpeg for kelvane-align.exe: the target kelvane::ffmpeg (avformat, avcodec, avutil, swscale as
# DLLs with their import libraries), kelvane_install_ffmpeg_runtime(destination) and
# KELVANE_ALIGN_WINDOWS_DIR, where the tool is installed.
#
# Built by scripts/windows_ffmpeg.sh from the release tarballs of FFmpeg and dav1d, as Debian 12's
# source packages carry them (scripts/setup.sh fetches them into build/cache/ffmpeg-source); their
# SHA-256 sums are pinned here and checked before anything is unpacked. The build goes to
# build/cache/ffmpeg-mingw-<key>, the key made of the pins and of the build script, so that every
# Windows build of the tree shares it and a changed script or source builds it anew.

set(KELVANE_FFMPEG_TARBALL "ffmpeg_5.1.9.orig.tar.xz")
set(KELVANE_FFMPEG_SHA256 d9b593bb2ba93d4b50f74177e0cdcd41747e708596367deed0c30348a71dd176)
set(KELVANE_DAV1D_TARBALL "dav1d_1.0.0.orig.tar.xz")
set(KELVANE_DAV1D_SHA256 51737db7e4897e599684f873a4725176dd3c779e639411d7c4fce134bb5ebb82)
set(KELVANE_FFMPEG_JOBS 8 CACHE STRING "Parallel jobs of the Windows FFmpeg build")

# In the plug-in's data folder, not beside kelvane.dll: the host tries to load every DLL in its
# plug-in folder as a module.
set(KELVANE_ALIGN_WINDOWS_DIR "${KELVANE_DATA_DIR}/align")

set(_kelvane_ffmpeg_script "${PROJECT_SOURCE_DIR}/scripts/windows_ffmpeg.sh")
set(_kelvane_ffmpeg_source "${KELVANE_WINDOWS_CACHE}/ffmpeg-source")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kelvane_ffmpeg_script}")
file(SHA256 "${_kelvane_ffmpeg_script}" _kelvane_script_sha256)
string(SHA256 _kelvane_ffmpeg_key
       "${KELVANE_FFMPEG_SHA256} ${KELVANE_DAV1D_SHA256} ${_kelvane_script_sha256}")
string(SUBSTRING "${_kelvane_ffmpeg_key}" 0 16 _kelvane_ffmpeg_key)
set(KELVANE_FFMPEG_PREFIX "${KELVANE_WINDOWS_CACHE}/ffmpeg-mingw-${_kelvane_ffmpeg_key}")

if(NOT EXISTS "${KELVANE_FFMPEG_PREFIX}/.complete")
  foreach(pair IN ITEMS "${KELVANE_FFMPEG_TARBALL}=${KELVANE_FFMPEG_SHA256}"
                        "${KELVANE_DAV1D_TARBALL}=${KELVANE_DAV1D_SHA256}")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 tarball)
    list(GET pair 1 wanted)
    if(NOT EXISTS "${_kelvane_ffmpeg_source}/${tarball}")
      message(FATAL_ERROR "${tarball} is not in ${_kelvane_ffmpeg_source}: run scripts/setup.sh")
    endif()
    file(SHA256 "${_kelvane_ffmpeg_source}/${tarball}" found)
    if(NOT found STREQUAL wanted)
      message(FATAL_ERROR "${_kelvane_ffmpeg_source}/${tarball} has the SHA-256 ${found}, not the "
                          "pinned ${wanted}")
    endif()
  endforeach()
  message(STATUS "Building FFmpeg for Windows into ${KELVANE_FFMPEG_PREFIX}")
  string(TIMESTAMP _kelvane_ffmpeg_started "%s")
  execute_process(
    COMMAND bash "${_kelvane_ffmpeg_script}" "${_kelvane_ffmpeg_source}/${KELVANE_FFMPEG_TARBALL}"
            "${_kelvane_ffmpeg_source}/${KELVANE_DAV1D_TARBALL}" "${KELVANE_FFMPEG_PREFIX}"
            ${KELVANE_FFMPEG_JOBS}
    RESULT_VARIABLE _kelvane_ffmpeg_result)
  if(NOT _kelvane_ffmpeg_result EQUAL 0)
    message(FATAL_ERROR "The FFmpeg build for Windows failed (${_kelvane_ffmpeg_result}); its logs "
                        "are in ${KELVANE_FFMPEG_PREFIX}.work")
  endif()
  string(TIMESTAMP _kelvane_ffmpeg_ended "%s")
  math(EXPR _kelvane_ffmpeg_seconds "${_kelvane_ffmpeg_ended} - ${_kelvane_ffmpeg_started}")
  message(STATUS "FFmpeg for Windows built in ${_kelvane_ffmpeg_seconds} s")
endif()

add_library(kelvane_ffmpeg INTERFACE)
set(KELVANE_FFMPEG_DLLS)
foreach(library IN ITEMS avformat avcodec avutil swscale)
  file(GLOB dll "${KELVANE_FFMPEG_PREFIX}/bin/${library}-*.dll")
  add_library(kelvane_ffmpeg_${library} SHARED IMPORTED GLOBAL)
  set_target_properties(
    kelvane_ffmpeg_${library}
    PROPERTIES IMPORTED_IMPLIB "${KELVANE_FFMPEG_PREFIX}/lib/lib${library}.dll.a"
               IMPORTED_LOCATION "${dll}")
  target_link_libraries(kelvane_ffmpeg INTERFACE kelvane_ffmpeg_${library})
  list(APPEND KELVANE_FFMPEG_DLLS "${dll}")
endforeach()
target_include_directories(kelvane_ffmpeg SYSTEM INTERFACE "${KELVANE_FFMPEG_PREFIX}/include")
add_library(kelvane::ffmpeg ALIAS kelvane_ffmpeg)
message(STATUS "FFmpeg for Windows: ${KELVANE_FFMPEG_PREFIX}")

# The DLLs beside the tool, where Windows looks first; their licences and source with them.
function(kelvane_install_ffmpeg_runtime destination)
  install(FILES ${KELVANE_FFMPEG_DLLS} DESTINATION ${destination})
  file(GLOB licenses "${KELVANE_FFMPEG_PREFIX}/licenses/*")
  install(FILES ${licenses} DESTINATION ${destination})
endfunction()

# Packages made by CPack from the install rules (scripts/package.sh makes both):
#   system layout: a Debian package, kelvane_<version>_<arch>.deb, for the host's system folders;
#   user layout:   kelvane-<version>-linux-x86_64.tar.gz, whose kelvane/ folder goes as it is into
#                  a user's ~/.config/obs-studio/plugins/; with KELVANE_HOST_LIBRARY_NAMES=upstream
#                  kelvane-<version>-linux-x86_64-obs-upstream.tar.gz, the same for the host's
#                  own builds.

set(CPACK_PACKAGE_NAME "kelvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelvane")
# Whoever builds packages for others names themselves here.
set(KELVANE_PACKAGE_MAINTAINER "Kelvane maintainers <kelvane@example.org>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OBS Studio source that publishes frame numbers over LSL")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A video source for OBS Studio that publishes one Lab Streaming Layer\n"
       "sample per video frame (wall-clock time, frame number, frame interval),\n"
       "can start and stop recording or streaming when an LSL consumer connects\n"
       "or leaves, and draws the frame number and the system time into the video.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  return()
endif()

if(KELVANE_INSTALL_LAYOUT STREQUAL "system")
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_SECTION "video")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # The host itself; the libraries the module and its liblsl need are added by dpkg-shlibdeps
  # (libfreetype6, libc6, libstdc++6, ...), which finds liblsl through the module's RPATH.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "obs-studio")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

  install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright" DESTINATION ${KELVANE_DOC_DIR})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog" @ONLY)
  execute_process(
    COMMAND gzip -9 -n -c "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog"
    OUTPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz" RESULT_VARIABLE _kelvane_gzip)
  if(NOT _kelvane_gzip EQUAL 0)
    message(FATAL_ERROR "gzip of the Debian changelog failed")
  endif()
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz" DESTINATION ${KELVANE_DOC_DIR})
else()
  set(CPACK_GENERATOR "TGZ")
  set(CPACK_PACKAGE_FILE_NAME "kelvane-${PROJECT_VERSION}-linux-x86_64")
  if(KELVANE_HOST_LIBRARY_NAMES STREQUAL "upstream")
    # For the host's own builds, OBS Studio 30 to 32 (cmake/kelvane_upstream_host.cmake).
    string(APPEND CPACK_PACKAGE_FILE_NAME "-obs-upstream")
  endif()
  # The archive holds kelvane/ at its top, ready for the user's plug-in folder.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${KELVANE_DOC_DIR})
endif()

include(CPack)

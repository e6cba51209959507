# The module for the host's own Linux builds (OBS Studio 30 to 32 from its PPA, self-built, or
# its Flatpak): their libraries are named libobs.so.30 and libobs-frontend-api.so.1, Debian's and
# Ubuntu's packages libobs.so.0 and libobs-frontend-api.so.0, which the module is linked against.
# The plug-in uses the host's C interface only, which both keep alike, so the same module serves
# both once the two library names it needs are rewritten (patchelf, after linking).
#
# Target kelvane_upstream_module: that copy, UPSTREAM_MODULE, made on every Linux build (the
# libobs 32 host test loads it). KELVANE_HOST_LIBRARY_NAMES=upstream installs it in place of the
# module, for the host builds' archive (scripts/package.sh).

set(KELVANE_HOST_LIBRARY_NAMES "debian"
    CACHE STRING "Host library names the installed module needs: debian (libobs.so.0) or upstream (libobs.so.30)")
set_property(CACHE KELVANE_HOST_LIBRARY_NAMES PROPERTY STRINGS debian upstream)
if(WIN32)
  return()
endif()
if(NOT KELVANE_HOST_LIBRARY_NAMES MATCHES "^(debian|upstream)$")
  message(FATAL_ERROR "KELVANE_HOST_LIBRARY_NAMES is '${KELVANE_HOST_LIBRARY_NAMES}'; use debian or upstream")
endif()

find_program(KELVANE_PATCHELF NAMES patchelf)
if(NOT KELVANE_PATCHELF)
  message(FATAL_ERROR "patchelf (Debian's patchelf) makes the module for the host's own builds: "
                      "run scripts/setup.sh")
endif()

set(KELVANE_UPSTREAM_MODULE "${CMAKE_BINARY_DIR}/upstream-host/kelvane.so")
# Stripped where it is the installed module, as CPack strips the other; the test copy keeps its
# symbols for the host's backtraces.
set(_kelvane_upstream_strip)
if(KELVANE_HOST_LIBRARY_NAMES STREQUAL "upstream" AND CMAKE_STRIP)
  set(_kelvane_upstream_strip COMMAND ${CMAKE_STRIP} --strip-unneeded "${KELVANE_UPSTREAM_MODULE}")
endif()
add_custom_command(
  OUTPUT "${KELVANE_UPSTREAM_MODULE}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:kelvane>" "${KELVANE_UPSTREAM_MODULE}"
  ${_kelvane_upstream_strip}
  COMMAND ${KELVANE_PATCHELF} --replace-needed libobs.so.0 libobs.so.30 --replace-needed
          libobs-frontend-api.so.0 libobs-frontend-api.so.1 --set-rpath "${KELVANE_LSL_RPATH}"
          "${KELVANE_UPSTREAM_MODULE}"
  DEPENDS kelvane
  COMMENT "The module for the host's own builds: libobs.so.30, libobs-frontend-api.so.1"
  VERBATIM)
add_custom_target(kelvane_upstream_module ALL DEPENDS "${KELVANE_UPSTREAM_MODULE}")

if(KELVANE_HOST_LIBRARY_NAMES STREQUAL "upstream")
  install(FILES "${KELVANE_UPSTREAM_MODULE}" DESTINATION ${KELVANE_MODULE_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
endif()

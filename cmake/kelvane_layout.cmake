# Where the host looks for the module, its private liblsl and its data under the install prefix.
#
# KELVANE_INSTALL_LAYOUT picks one of the host's two plug-in layouts on Linux:
#   user:   <prefix>/kelvane/bin/64bit/kelvane.so and <prefix>/kelvane/data/, the layout of a
#           user's ~/.config/obs-studio/plugins; liblsl beside the module.
#   system: <prefix>/lib/<triplet>/obs-plugins/kelvane.so and <prefix>/share/obs/obs-plugins/kelvane/,
#           the layout of the host's own plug-ins under /usr; liblsl in a folder of the module's
#           own (obs-plugins/kelvane/), so that it never clashes with another package's liblsl.
set(KELVANE_INSTALL_LAYOUT "user" CACHE STRING "Plug-in layout under the install prefix: user or system")
set_property(CACHE KELVANE_INSTALL_LAYOUT PROPERTY STRINGS user system)

if(WIN32)
  # The layout of the host's own plug-ins under its installation folder: the DLLs in
  # obs-plugins/64bit (liblsl beside the module, where the host's DLL search finds it) and the
  # data in data/obs-plugins/<module>, the folder the host hands the module as its data folder.
  set(KELVANE_MODULE_DIR "obs-plugins/64bit")
  set(KELVANE_LSL_DIR "${KELVANE_MODULE_DIR}")
  set(KELVANE_DATA_DIR "data/obs-plugins/kelvane")
  set(KELVANE_DOC_DIR "${KELVANE_DATA_DIR}")
elseif(KELVANE_INSTALL_LAYOUT STREQUAL "system")
  include(GNUInstallDirs)
  set(KELVANE_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/obs-plugins")
  set(KELVANE_LSL_DIR "${KELVANE_MODULE_DIR}/kelvane")
  set(KELVANE_LSL_RPATH "$ORIGIN/kelvane")
  set(KELVANE_DATA_DIR "${CMAKE_INSTALL_DATAROOTDIR}/obs/obs-plugins/kelvane")
  set(KELVANE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvane")
elseif(KELVANE_INSTALL_LAYOUT STREQUAL "user")
  set(KELVANE_MODULE_DIR "kelvane/bin/64bit")
  set(KELVANE_LSL_DIR "${KELVANE_MODULE_DIR}")
  set(KELVANE_LSL_RPATH "$ORIGIN")
  set(KELVANE_DATA_DIR "kelvane/data")
  set(KELVANE_DOC_DIR "kelvane")
else()
  message(FATAL_ERROR "KELVANE_INSTALL_LAYOUT is '${KELVANE_INSTALL_LAYOUT}'; use user or system")
endif()

# Where the host looks for the module and its data under the install prefix.
if(WIN32)
  # The host's own plug-in folder of a system-wide install.
  set(KELVANE_MODULE_DIR "obs-plugins/64bit")
  set(KELVANE_DATA_DIR "obs-plugins/64bit")
else()
  # A user plug-in: <prefix>/kelvane/bin/64bit/kelvane.so and <prefix>/kelvane/data/.
  set(KELVANE_MODULE_DIR "kelvane/bin/64bit")
  set(KELVANE_DATA_DIR "kelvane/data")
endif()

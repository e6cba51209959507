# cmake -DNM=<nm> -DMODULE=<kelvane.so> -P check_module_exports.cmake
#
# The host finds a module by its C entry points (the five every module has, the locale calls and
# the call after all modules loaded); anything else the library exports could clash with the host
# or other plug-ins. Fails unless the dynamic symbols the module defines are exactly those, apart
# from the section markers every linker adds.
cmake_minimum_required(VERSION 3.16)

set(expected
    obs_module_description
    obs_module_free_locale
    obs_module_get_string
    obs_module_load
    obs_module_post_load
    obs_module_set_locale
    obs_module_set_pointer
    obs_module_unload
    obs_module_ver)
set(linker_markers __bss_start _edata _end _init _fini)

execute_process(
  COMMAND "${NM}" -D --defined-only "${MODULE}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()

set(exported)
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name is the last field.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name IN_LIST linker_markers)
      list(APPEND exported "${name}")
    endif()
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${MODULE} exports\n  ${exported}\nbut should export exactly\n  ${expected}")
endif()
message(STATUS "${MODULE} exports exactly: ${exported}")

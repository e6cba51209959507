# cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DMODULE=<kelvane.dll> -P check_dll_tables.cmake
#
# The host finds a plug-in by its entry points (the five every module has, the locale calls and
# the call after all modules loaded) and loads it with its own folder as the DLL search folder.
# Fails unless kelvane.dll exports exactly those names and imports from the
# host's two DLLs, lsl.dll and Windows' own DLLs alone: a compiler runtime DLL among the imports
# would be missing on a user's machine.
cmake_minimum_required(VERSION 3.16)

set(expected_exports
    obs_module_description
    obs_module_free_locale
    obs_module_get_string
    obs_module_load
    obs_module_post_load
    obs_module_set_locale
    obs_module_set_pointer
    obs_module_unload
    obs_module_ver)
set(required_imports lsl.dll obs-frontend-api.dll obs.dll)
set(system_imports advapi32.dll kernel32.dll msvcrt.dll user32.dll ws2_32.dll)

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" RESULT_VARIABLE result OUTPUT_VARIABLE dump
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}: ${errors}")
endif()

# The name pointer table lists the exports: "\t[   0] obs_module_description". The brackets go
# before the names become a list, where CMake would read them as quoting.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([\t ]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${dump}")
string(REGEX REPLACE "[\t ]+\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
list(REMOVE_ITEM exports "")
list(SORT exports)

set(imports)
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
foreach(entry IN LISTS names)
  string(SUBSTRING "${entry}" 10 -1 name)
  string(TOLOWER "${name}" name)
  list(APPEND imports "${name}")
endforeach()
list(SORT imports)

set(problems)
if(NOT exports STREQUAL expected_exports)
  list(APPEND problems "exports [${exports}], expected exactly [${expected_exports}]")
endif()
foreach(name IN LISTS required_imports)
  if(NOT name IN_LIST imports)
    list(APPEND problems "does not import ${name}")
  endif()
endforeach()
foreach(name IN LISTS imports)
  if(NOT name IN_LIST required_imports AND NOT name IN_LIST system_imports)
    list(APPEND problems "imports ${name}, which is neither the host's, liblsl's nor Windows' own")
  endif()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${MODULE}:\n  ${problems}")
endif()
message(STATUS "${MODULE} exports [${exports}] and imports [${imports}]")

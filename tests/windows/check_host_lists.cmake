# cmake -DNM=<nm> -DMODULE=<kelvane.so> "-DHOSTS=<libobs.so>|<obs.def>;..." -P check_host_lists.cmake
#
# The Windows build links the host through import libraries made from the name lists in
# cmake/windows/. Those lists must name exactly the host functions the module calls; the Linux
# module shows which those are: its undefined dynamic symbols that each host library defines.
# Fails with the names to add to or drop from a list.
cmake_minimum_required(VERSION 3.16)

function(dynamic_symbols out file option)
  execute_process(COMMAND "${NM}" -D ${option} "${file}" RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
  endif()
  # "<address> <type> <name>" or "<type> <name>"; versioned names end in "@VERSION".
  string(REGEX MATCHALL "[A-Za-z] [^\n@ ]+" entries "${output}")
  list(TRANSFORM entries REPLACE "^[A-Za-z] " "")
  list(REMOVE_DUPLICATES entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

dynamic_symbols(wanted "${MODULE}" --undefined-only)
set(problems)
foreach(host IN LISTS HOSTS)
  string(REPLACE "|" ";" pair "${host}")
  list(GET pair 0 library)
  list(GET pair 1 def)
  dynamic_symbols(provided "${library}" --defined-only)
  set(calls)
  foreach(name IN LISTS wanted)
    if(name IN_LIST provided)
      list(APPEND calls "${name}")
    endif()
  endforeach()
  file(STRINGS "${def}" lines REGEX "^ +[A-Za-z_]")
  list(TRANSFORM lines STRIP)
  foreach(name IN LISTS calls)
    if(NOT name IN_LIST lines)
      list(APPEND problems "${def}: add ${name} (the module calls it)")
    endif()
  endforeach()
  foreach(name IN LISTS lines)
    if(NOT name IN_LIST calls)
      list(APPEND problems "${def}: drop ${name} (the module does not call it)")
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "The Windows host lists differ from the module's imports:\n  ${problems}")
endif()
message(STATUS "The Windows host lists match the module's imports")

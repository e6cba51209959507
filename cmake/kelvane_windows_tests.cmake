# The test side of the Windows cross build: GoogleTest compiled from Debian's source with the same
# toolchain, Wine as the emulator every test program runs in, the test data where a Windows
# program reaches it, and the tests left out under Wine with their reasons.

set(KELVANE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${KELVANE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()

# Each test program runs in a Wine prefix of the build's own, made on first use.
set(KELVANE_WINE "/usr/lib/wine/wine64" CACHE FILEPATH "The 64-bit Wine loader")
set(KELVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/windows/run_in_wine.sh"
    "${KELVANE_WINE}" "${KELVANE_WINE_PREFIX}")

# Wine shows the build machine's root as drive Z:.
function(kelvane_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# The plug-in's data files as a Windows installation holds them, under a folder whose name has a
# space, as "Program Files" does.
set(KELVANE_WINDOWS_TEST_DATA
    "${CMAKE_BINARY_DIR}/test data/Program Files/obs-studio/data/obs-plugins/kelvane")
file(MAKE_DIRECTORY "${KELVANE_WINDOWS_TEST_DATA}")
configure_file("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf"
               "${KELVANE_WINDOWS_TEST_DATA}/Roboto-Black.ttf" COPYONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/text_default.effect"
               "${KELVANE_WINDOWS_TEST_DATA}/text_default.effect" COPYONLY)

# tests/windows/wine_skips.txt: "<test program or Suite.Test> <reason>" per line. A test program
# named there is not built and shows in CTest's summary as not run; the named tests are filtered
# out of every program.
file(STRINGS "${PROJECT_SOURCE_DIR}/tests/windows/wine_skips.txt" _kelvane_skip_lines
     REGEX "^[^#].*")
set(KELVANE_WINE_SKIPPED_PROGRAMS)
set(_kelvane_skipped_tests)
foreach(line IN LISTS _kelvane_skip_lines)
  if(line MATCHES "^([^ ]+) +(.+)$")
    set(skipped "${CMAKE_MATCH_1}")
    message(STATUS "Skipped under Wine: ${skipped}: ${CMAKE_MATCH_2}")
    if(skipped MATCHES "\\.")
      list(APPEND _kelvane_skipped_tests "${skipped}")
    else()
      list(APPEND KELVANE_WINE_SKIPPED_PROGRAMS "${skipped}")
    endif()
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                       "${PROJECT_SOURCE_DIR}/tests/windows/wine_skips.txt")
string(REPLACE ";" ":" _kelvane_skip_filter "${_kelvane_skipped_tests}")
set(KELVANE_WINE_GTEST_FILTER "--gtest_filter=-${_kelvane_skip_filter}")

function(kelvane_add_wine_skipped name)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${name} does not run under Wine")
  set_tests_properties(${name} PROPERTIES DISABLED TRUE)
endfunction()

# One CTest test per program: Wine starts once for all of its tests.
function(kelvane_add_wine_test name)
  add_test(NAME ${name} COMMAND ${name} ${KELVANE_WINE_GTEST_FILTER} ${ARGN})
endfunction()

# Test programs find lsl.dll beside them, as the plug-in does in the host's plug-in folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test-programs")
configure_file("${KELVANE_LSL_DLL}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/lsl.dll" COPYONLY)

# The installer's tests run in a Wine prefix of their own. Test "kelvane_installer_install" makes
# it afresh and leaves Kelvane installed by its installer in the stand-in OBS Studio folder
# KELVANE_INSTALLED_HOST; "kelvane_installer_uninstall" removes it again and checks that nothing
# is left. Tests between the two that use that install are added with
# kelvane_add_installed_wine_test(<name> <program target> [arguments...]): the program runs in
# that prefix, after the install and before the uninstall (CTest fixture "kelvane_installed").
set(KELVANE_INSTALLER_PREFIX "${CMAKE_BINARY_DIR}/installer-prefix")
set(KELVANE_INSTALLED_HOST "C:/Program Files/obs-studio")

function(kelvane_add_installed_wine_test name program)
  add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/tests/windows/run_in_wine.sh" "${KELVANE_WINE}"
                                "${KELVANE_INSTALLER_PREFIX}" $<TARGET_FILE:${program}> ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kelvane_installed)
endfunction()

# zxing-cpp for kelvane-align's frame code reader: the target kelvane::zxing (a static library of
# the reader's core, QR codes only) and kelvane_install_zxing_notice(destination).
#
# Built from the C++ core in the source distribution of PyPI's zxing-cpp (the release the tests'
# independent decoder is a binding of), fetched once into build/cache/zxing-source from PyPI's file
# host and accepted only with the pinned SHA-256. The same source is built for Linux and
# for the Windows cross build, so that both tools read the same codes. The build goes to
# build/cache/zxing-<platform>-<key>, the key made of the pin, the compiler and this file, so that
# every build of the tree shares it and a change builds it anew.
#
# One change to the source: GCC 12 (Debian 12's, native and MinGW) stops with "array used as
# initializer" on a braced std::vector temporary inside a coroutine (QRDetector.cpp's SampleRMQR);
# the vector is named first, the same value.

set(KELVANE_ZXING_VERSION "3.2.3")
set(KELVANE_ZXING_SDIST "zxing_cpp-${KELVANE_ZXING_VERSION}.tar.gz")
set(KELVANE_ZXING_SHA256 040b2f05bef019a802f77279657a0f7e2c667e2f38e65b8963f81500b955fa6b)
set(KELVANE_ZXING_URL
    "https://files.pythonhosted.org/packages/7a/62/70a7611eb4a01b882965e4daabaa6741cc1d74d2c9f99e95893d5777c4fa/${KELVANE_ZXING_SDIST}")
set(KELVANE_ZXING_CACHE "${PROJECT_SOURCE_DIR}/build/cache"
    CACHE PATH "Folder that keeps zxing-cpp's source and builds")
set(KELVANE_ZXING_JOBS 4 CACHE STRING "Parallel jobs of the zxing-cpp build")

set(_kelvane_zxing_source "${KELVANE_ZXING_CACHE}/zxing-source")
set(_kelvane_zxing_sdist "${_kelvane_zxing_source}/${KELVANE_ZXING_SDIST}")
if(NOT EXISTS "${_kelvane_zxing_sdist}")
  # The file itself from PyPI's file host, not through pip: pip would first install the package's
  # build backend (unpinned) and run it to read the metadata, before any hash is checked.
  message(STATUS "Downloading zxing-cpp==${KELVANE_ZXING_VERSION}'s source")
  file(DOWNLOAD "${KELVANE_ZXING_URL}" "${_kelvane_zxing_sdist}.part"
       EXPECTED_HASH SHA256=${KELVANE_ZXING_SHA256} TLS_VERIFY ON STATUS _kelvane_status)
  list(GET _kelvane_status 0 _kelvane_result)
  if(NOT _kelvane_result EQUAL 0)
    file(REMOVE "${_kelvane_zxing_sdist}.part")
    list(GET _kelvane_status 1 _kelvane_reason)
    message(FATAL_ERROR "Downloading ${KELVANE_ZXING_URL} failed: ${_kelvane_reason}")
  endif()
  file(RENAME "${_kelvane_zxing_sdist}.part" "${_kelvane_zxing_sdist}")
endif()
file(SHA256 "${_kelvane_zxing_sdist}" _kelvane_found)
if(NOT _kelvane_found STREQUAL KELVANE_ZXING_SHA256)
  file(REMOVE "${_kelvane_zxing_sdist}")
  message(FATAL_ERROR "${KELVANE_ZXING_SDIST} has SHA-256 ${_kelvane_found}, not the pinned "
                      "${KELVANE_ZXING_SHA256}; the file was deleted.")
endif()

if(KELVANE_WINDOWS_CROSS)
  set(_kelvane_zxing_platform mingw)
  set(_kelvane_zxing_compiler -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
else()
  # The machine's GCC whatever the tree is built with (the fuzz build's clang included): the
  # library's C++20 coroutines are what GCC 12 compiles, and its C++ runtime is the same.
  set(_kelvane_zxing_platform linux)
  find_program(KELVANE_ZXING_CXX NAMES g++ REQUIRED)
  find_program(KELVANE_ZXING_CC NAMES gcc REQUIRED)
  set(_kelvane_zxing_compiler -DCMAKE_CXX_COMPILER=${KELVANE_ZXING_CXX}
                              -DCMAKE_C_COMPILER=${KELVANE_ZXING_CC})
endif()
file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" _kelvane_zxing_script)
string(SHA256 _kelvane_zxing_key
       "${KELVANE_ZXING_SHA256} ${_kelvane_zxing_script} ${_kelvane_zxing_compiler}")
string(SUBSTRING "${_kelvane_zxing_key}" 0 16 _kelvane_zxing_key)
set(KELVANE_ZXING_PREFIX
    "${KELVANE_ZXING_CACHE}/zxing-${_kelvane_zxing_platform}-${_kelvane_zxing_key}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_FILE}")

function(_kelvane_zxing_run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(WRITE "${KELVANE_ZXING_PREFIX}.work/${step}.log" "${output}")
    message(FATAL_ERROR "zxing-cpp's ${step} failed (${result}); its log is "
                        "${KELVANE_ZXING_PREFIX}.work/${step}.log")
  endif()
endfunction()

function(_kelvane_zxing_build)
  message(STATUS "Building zxing-cpp ${KELVANE_ZXING_VERSION} (${_kelvane_zxing_platform}) into "
                 "${KELVANE_ZXING_PREFIX}")
  set(work "${KELVANE_ZXING_PREFIX}.work")
  file(REMOVE_RECURSE "${work}" "${KELVANE_ZXING_PREFIX}")
  file(MAKE_DIRECTORY "${work}")
  file(ARCHIVE_EXTRACT INPUT "${_kelvane_zxing_sdist}" DESTINATION "${work}")
  set(source "${work}/zxing_cpp-${KELVANE_ZXING_VERSION}")
  set(detector "${source}/core/src/qrcode/QRDetector.cpp")
  file(READ "${detector}" text)
  set(braced "co_yield SampleGrid(image, dim.x, dim.y, mod2Pix, std::move(apP), apM, std::vector{0, dim.y - 1});")
  set(named "std::vector<int> rows = {0, dim.y - 1};\n\tco_yield SampleGrid(image, dim.x, dim.y, mod2Pix, std::move(apP), apM, rows);")
  string(FIND "${text}" "${braced}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "zxing-cpp: ${detector} no longer has the line this build changes")
  endif()
  string(REPLACE "${braced}" "${named}" text "${text}")
  file(WRITE "${detector}" "${text}")
  string(TIMESTAMP started "%s")
  _kelvane_zxing_run(
    configure
    ${CMAKE_COMMAND} -S "${source}/core" -B "${work}/build" -G Ninja ${_kelvane_zxing_compiler}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${KELVANE_ZXING_PREFIX} -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DZXING_READERS=ON
    -DZXING_WRITERS=OFF -DZXING_C_API=OFF -DZXING_ENABLE_UNICODE=OFF -DZXING_ENABLE_QRCODE=ON
    -DZXING_ENABLE_1D=OFF -DZXING_ENABLE_AZTEC=OFF -DZXING_ENABLE_DATAMATRIX=OFF
    -DZXING_ENABLE_MAXICODE=OFF -DZXING_ENABLE_PDF417=OFF)
  _kelvane_zxing_run(build ${CMAKE_COMMAND} --build "${work}/build" -j ${KELVANE_ZXING_JOBS})
  _kelvane_zxing_run(install ${CMAKE_COMMAND} --install "${work}/build")
  file(MAKE_DIRECTORY "${KELVANE_ZXING_PREFIX}/licenses")
  file(COPY_FILE "${source}/LICENSE" "${KELVANE_ZXING_PREFIX}/licenses/zxing-cpp-LICENSE.txt")
  file(
    WRITE "${KELVANE_ZXING_PREFIX}/licenses/zxing-cpp-SOURCE.txt"
    "kelvane-align reads the frame code with zxing-cpp ${KELVANE_ZXING_VERSION}, built into it\n"
    "as a static library, under the Apache License 2.0 (zxing-cpp-LICENSE.txt).\n\n"
    "Source: ${KELVANE_ZXING_SDIST} (SHA-256 ${KELVANE_ZXING_SHA256}), the source distribution\n"
    "of the Python package zxing-cpp ${KELVANE_ZXING_VERSION}, whose core/ folder is zxing-cpp's C++\n"
    "library (https://github.com/zxing-cpp/zxing-cpp). Built with its QR code reader only.\n"
    "Changed: in core/src/qrcode/QRDetector.cpp, the braced std::vector passed to SampleGrid in\n"
    "SampleRMQR is first given a name (rows), for GCC 12, which does not compile it in a coroutine.\n")
  file(REMOVE_RECURSE "${work}")
  file(TOUCH "${KELVANE_ZXING_PREFIX}/.complete")
  string(TIMESTAMP ended "%s")
  math(EXPR seconds "${ended} - ${started}")
  message(STATUS "zxing-cpp built in ${seconds} s")
endfunction()

if(NOT EXISTS "${KELVANE_ZXING_PREFIX}/.complete")
  _kelvane_zxing_build()
endif()

add_library(kelvane_zxing STATIC IMPORTED GLOBAL)
set_target_properties(kelvane_zxing PROPERTIES IMPORTED_LOCATION
                                               "${KELVANE_ZXING_PREFIX}/lib/libZXing.a")
target_include_directories(kelvane_zxing SYSTEM INTERFACE "${KELVANE_ZXING_PREFIX}/include")
add_library(kelvane::zxing ALIAS kelvane_zxing)

# zxing-cpp's licence and where its source is, beside a program that carries it.
function(kelvane_install_zxing_notice destination)
  install(FILES "${KELVANE_ZXING_PREFIX}/licenses/zxing-cpp-LICENSE.txt"
                "${KELVANE_ZXING_PREFIX}/licenses/zxing-cpp-SOURCE.txt" DESTINATION ${destination})
endfunction()

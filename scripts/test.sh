#!/usr/bin/env bash
# Runs every test of Kelvane, as CI does:
#   1. scripts/setup.sh (Debian packages, .venv), then the clang-format check of the C++ files;
#   2. the ci build (warnings as errors, installing into the real-host tests' throw-away home)
#      and its unit tests;
#   3. the asan build (AddressSanitizer and UndefinedBehaviorSanitizer) and the same tests;
#   4. the tsan build (ThreadSanitizer) and the same tests, among them the one that drives an
#      instance from the host's graphics, screenshot and UI threads at once;
#   5. the fuzz build (clang's libFuzzer) and a short run of the settings fuzzer from its corpus
#      in tests/fuzz/corpus (KELVANE_FUZZ_SECONDS, 60 by default), then of kelvane-align's XDF
#      fuzzer from tests/fuzz/xdf_corpus (KELVANE_XDF_FUZZ_SECONDS, 30 by default);
#   6. the Windows cross build (kelvane.dll, its two zips and its installer) and its tests as
#      Windows programs under Wine, the installer's install and uninstall and the loader run of
#      the installed DLL included;
#   7. the real-host tests on the ci build: the host headless with the module installed, in a
#      private network namespace, under gdb for a backtrace when it dies;
#   8. our own test host over the real libobs 32 of PyPI's pylibobs wheels: on Linux with the
#      installed module, and under Wine with kelvane.dll in "C:\Program Files\obs-studio",
#      drawn by Direct3D 11 and by OpenGL; under Wine the plug-in is installed by its installer.
# Stops at the first failure with a non-zero exit code. Builds go to build/ci, build/asan,
# build/tsan, build/fuzz and build/windows; the Windows build's FreeType and the wheels (liblsl,
# libobs, FFmpeg, the shader compiler), checked against their pinned hashes, are kept in
# build/cache.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

started=$SECONDS
step() {
    printf '\n=== %s (%ds) ===\n' "$*" "$((SECONDS - started))"
}
fail() {
    printf '\ntest.sh: FAILED: %s\n' "$*" >&2
    exit 1
}
trap 'fail "step exited with status $? (line ${LINENO})"' ERR

step "setup"
bash scripts/setup.sh

step "style: clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

step "ci build: warnings as errors"
cmake --preset ci
cmake --build --preset ci

step "ci build: unit tests"
ctest --preset ci-unit

step "asan build"
cmake --preset asan
cmake --build --preset asan

step "asan build: unit tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --preset asan

step "tsan build"
cmake --preset tsan
cmake --build --preset tsan

step "tsan build: unit tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" ctest --preset tsan

step "fuzz build"
cmake --preset fuzz
cmake --build --preset fuzz

step "fuzz: settings, update, tick and render (${KELVANE_FUZZ_SECONDS:-60}s)"
# New inputs go to a scratch folder; the corpus in the tree only seeds the run.
fuzz_scratch="build/fuzz/corpus-scratch"
rm -rf "${fuzz_scratch}"
mkdir -p "${fuzz_scratch}"
build/fuzz/tests/fuzz/kelvane_settings_fuzz -max_total_time="${KELVANE_FUZZ_SECONDS:-60}" \
    -max_len=1024 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict=tests/fuzz/settings.dict -artifact_prefix=build/fuzz/ \
    "${fuzz_scratch}" tests/fuzz/corpus

step "fuzz: kelvane-align's XDF reading, run choice and join (${KELVANE_XDF_FUZZ_SECONDS:-30}s)"
xdf_fuzz_scratch="build/fuzz/xdf-corpus-scratch"
rm -rf "${xdf_fuzz_scratch}"
mkdir -p "${xdf_fuzz_scratch}"
build/fuzz/tests/fuzz/kelvane_xdf_fuzz -max_total_time="${KELVANE_XDF_FUZZ_SECONDS:-30}" \
    -max_len=4096 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/xdf- "${xdf_fuzz_scratch}" tests/fuzz/xdf_corpus

step "windows build: kelvane.dll, its zips and its installer"
cmake --preset windows
cmake --build --preset windows

step "windows build: tests under Wine"
echo "left out under Wine (tests/windows/wine_skips.txt):"
grep -v '^#' tests/windows/wine_skips.txt | sed 's/^/  /'
ctest --preset windows

step "real-host tests"
# The align matrix also runs the Windows build's kelvane-align.exe under Wine on a recording of
# each video profile and compares it with the Linux tool's output.
export KELVANE_WINDOWS_BUILD_DIR="${PWD}/build/windows"
host_tests="$(ctest --preset ci-host -N 2>&1 || true)"
if [[ "${host_tests}" != *host_app* ]]; then
    fail "no real-host test is registered in build/ci (tests/CMakeLists.txt adds tests/host_app)"
fi
# The host runs under gdb: a host that dies leaves a backtrace of all its threads in the test
# output and in .host-test/logs/<host>.crash.txt. A crash with the plug-in on the crashing thread's
# stack fails at once. OBS 29's own UI crashes now and then inside Qt (seen with its own text
# source too): a test that failed only because of such a crash runs once more in a fresh host,
# and each of those is listed with its backtrace. Any other failure fails.
if ! ctest --preset ci-host; then
    failures="build/ci/host_app_failures.txt"
    run_again="build/ci/host_app_run_again.txt"
    crashes="build/ci/host_app_crashes.txt"
    if [[ -s "${crashes}" ]]; then
        echo "host crashes in this run:"
        cut -f1,3 "${crashes}" | sed 's/^/  /'
        if grep -q '^in-plugin' "${crashes}"; then
            fail "the host crashed inside the plug-in (backtraces above and in .host-test/logs/)"
        fi
    fi
    [[ -s "${failures}" ]] || fail "the real-host tests failed before any test ran"
    mapfile -t failed_tests <"${failures}"
    declare -A may_run_again=()
    if [[ -s "${run_again}" ]]; then
        while IFS=$'\t' read -r test_id _; do
            may_run_again["${test_id}"]=1
        done <"${run_again}"
    fi
    for test_id in "${failed_tests[@]}"; do
        if [[ -z "${may_run_again["${test_id}"]:-}" ]]; then
            fail "real-host test ${test_id} failed without a host crash outside the plug-in"
        fi
    done
    step "real-host tests: the ${#failed_tests[@]} that failed on a host crash outside the plug-in, once more in a fresh host"
    while IFS=$'\t' read -r test_id crash_files; do
        echo "run again: ${test_id}"
        IFS=',' read -r -a crash_list <<<"${crash_files}"
        for crash_file in "${crash_list[@]}"; do
            echo "--- its host's crash report (${crash_file}):"
            cat "${crash_file}"
        done
    done <"${run_again}"
    (cd tests/host_app && ./in_private_network.sh ../../.venv/bin/python -m pytest -v \
        --build-dir ../../build/ci "${failed_tests[@]}")
fi

step "real libobs 32 on Linux: our test host with the installed module"
ctest --preset ci-libobs

step "real libobs 32 under Wine: our test host with kelvane.dll, Direct3D 11 and OpenGL"
ctest --preset windows-libobs

trap - ERR
step "all tests passed"

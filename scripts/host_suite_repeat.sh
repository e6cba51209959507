#!/usr/bin/env bash
# Runs the real-host test suite N times in a row and reports every failure with the crash report
# (backtrace of all threads) of each host that died. Not part of CI: it is how often the suite
# fails, and why, that it measures.
#   scripts/host_suite_repeat.sh <runs> [--out <folder, build/host-repeat>]
# It tests the committed state (HEAD): a copy of it is built in <folder>/src with the ci preset,
# so that work in the tree during the runs changes nothing. Per run, <folder>/run-<i>.log holds
# pytest's output and run-<i>/ the lists the tests' conftest writes (failed tests, crashes, tests
# a crash outside the plug-in explains) with the crash reports; a failed run keeps its host logs.
# Each run takes about three minutes.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

usage() {
    echo "usage: $0 <runs> [--out <folder>]" >&2
    exit 2
}
[[ $# -ge 1 && "$1" =~ ^[0-9]+$ ]] || usage
runs="$1"
shift
out="${repo_root}/build/host-repeat"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        *) usage ;;
    esac
done
mkdir -p "${out}"
out="$(cd "${out}" && pwd)"

bash scripts/setup.sh >/dev/null
src="${out}/src"
rm -rf "${src}"
mkdir -p "${src}"
git archive HEAD | tar -x -C "${src}"
ln -s "${repo_root}/.venv" "${src}/.venv"
git log -1 --format='suite of %h %s' | tee "${out}/revision.txt"
(cd "${src}" && cmake --preset ci >"${out}/configure.log" && cmake --build --preset ci -j 4 \
    >"${out}/build.log")

passed=0
failed=0
outside=0
inside=0
summary="${out}/summary.txt"
: >"${summary}"
for ((run = 1; run <= runs; run++)); do
    run_dir="${out}/run-${run}"
    rm -rf "${run_dir}"
    mkdir -p "${run_dir}"
    started=$SECONDS
    status=0
    "${src}/tests/host_app/run_host_tests.sh" "${src}/build/ci" >"${out}/run-${run}.log" 2>&1 ||
        status=$?
    for name in failures crashes run_again; do
        if [[ -f "${src}/build/ci/host_app_${name}.txt" ]]; then
            cp "${src}/build/ci/host_app_${name}.txt" "${run_dir}/${name}.txt"
        fi
    done
    result="$(tail -n 1 "${out}/run-${run}.log" | tr -d '=' | sed 's/^ *//; s/ *$//')"
    if [[ "${status}" -eq 0 ]]; then
        passed=$((passed + 1))
        line="run ${run}: passed (${result}, $((SECONDS - started)) s)"
    else
        failed=$((failed + 1))
        line="run ${run}: FAILED with status ${status} (${result}, $((SECONDS - started)) s)"
        cp -r "${src}/.host-test/logs" "${run_dir}/host-logs"
    fi
    {
        echo "${line}"
        if [[ -s "${run_dir}/failures.txt" ]]; then
            sed 's/^/  failed: /' "${run_dir}/failures.txt"
        fi
        if [[ -s "${run_dir}/crashes.txt" ]]; then
            while IFS=$'\t' read -r verdict crash_file crash_summary; do
                cp "${crash_file}" "${run_dir}/"
                echo "  ${verdict}: ${crash_summary}"
                echo "    report: ${run_dir}/$(basename "${crash_file}")"
            done <"${run_dir}/crashes.txt"
        fi
    } | tee -a "${summary}"
    if [[ -s "${run_dir}/crashes.txt" ]]; then
        inside=$((inside + $(grep -c '^in-plugin' "${run_dir}/crashes.txt" || true)))
        outside=$((outside + $(grep -c '^outside' "${run_dir}/crashes.txt" || true)))
    fi
done
echo "${runs} runs of the real-host suite: ${passed} passed, ${failed} failed; host crashes:" \
    "${outside} outside the plug-in, ${inside} inside it (details: ${summary})" |
    tee -a "${summary}"
for ((run = 1; run <= runs; run++)); do
    if [[ -s "${out}/run-${run}/crashes.txt" ]]; then
        for report in "${out}/run-${run}"/*.crash.txt; do
            echo "=== run ${run}: ${report}"
            cat "${report}"
        done
    fi
done
[[ "${failed}" -eq 0 ]]

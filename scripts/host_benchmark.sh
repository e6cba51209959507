#!/usr/bin/env bash
# Measures what Kelvane sources cost the real host, beside its built-in text source and the
# benchmark's floor source, for this work tree ("after") and for a git revision ("before", default
# main), and writes the figures and a plot into BENCHMARKS.md (docs/images/host_frame_time.png).
# Each build runs fresh hosts headless in a private network namespace; see
# scripts/host_benchmark.py for what each host run measures.
#   scripts/host_benchmark.sh [--before <git revision>] [--before-results <file>]
#                             [--host-runs <n>] [--rounds <rounds per N and host run>]
#                             [--parts frame,tick,update,memory]
#                             [--standin-before-revision <git revision>]
#                             [--standin-before-bench <git revision>]
# --before-results takes the "before" figures from a stored folder (bench/results/before: host.json
# of this script, standin.json of the stand-in's Google Benchmark run) instead of building and
# measuring a revision again; this tree's stand-in benchmark then runs too, for the same table.
# The stand-in's figures move with the machine's load, so --standin-before-revision measures the
# stand-in's "before" again, now: that revision's plug-in with this tree's bench/ cases, or, where
# those no longer build against the old plug-in (its headers moved since), with the bench/ of
# --standin-before-bench, a revision whose cases are the same but still name the old layout.
# About 8 minutes per host run and build (3 host runs: 25 minutes), 4 more for the stand-in.
# Builds and host homes go to .hostbench/; each build's figures to .hostbench/<label>.json.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

before_revision=main
before_results=""
host_runs=3
rounds=1
parts=frame,tick,update,memory
standin_before_revision=""
standin_before_bench=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --before) before_revision="$2"; shift 2 ;;
        --before-results) before_results="$2"; shift 2 ;;
        --host-runs) host_runs="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --parts) parts="$2"; shift 2 ;;
        --standin-before-revision) standin_before_revision="$2"; shift 2 ;;
        --standin-before-bench) standin_before_bench="$2"; shift 2 ;;
        *)
            echo "usage: $0 [--before <git revision>] [--before-results <file>]" \
                "[--host-runs <n>] [--rounds <n>] [--parts frame,tick,update,memory]" \
                "[--standin-before-revision <git revision>]" \
                "[--standin-before-bench <git revision>]" >&2
            exit 2
            ;;
    esac
done

bash scripts/setup.sh
work="${repo_root}/.hostbench"
mkdir -p "${work}"

# build <label> <source dir>: a Release build installing into that label's own host home.
build() {
    local label="$1" source_dir="$2"
    # Afresh: a cache left by another revision keeps that revision's choices.
    rm -rf "${work}/${label}/build"
    cmake -S "${source_dir}" -B "${work}/${label}/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKELVANE_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="${work}/${label}/home/.config/obs-studio/plugins" \
        >"${work}/${label}-configure.log"
    cmake --build "${work}/${label}/build" -j4 >"${work}/${label}-build.log"
}

# measure <label> <revision>: every host run of that label's build, figures into <label>.json.
measure() {
    local label="$1" revision="$2"
    tests/host_app/in_private_network.sh .venv/bin/python scripts/host_benchmark.py run \
        --build-dir "${work}/${label}/build" --floor-build-dir "${work}/floor/build" \
        --label "${label}" --revision "${revision}" --host-runs "${host_runs}" \
        --rounds "${rounds}" --parts "${parts}" --output "${work}/${label}.json"
}

# The floor source is this tree's, for both builds: the same floor under both.
echo "host benchmark: building the floor source"
rm -rf "${work}/floor/build"
cmake -S bench/floor_source -B "${work}/floor/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    >"${work}/floor-configure.log"
cmake --build "${work}/floor/build" -j4 >"${work}/floor-build.log"

after_revision="$(git rev-parse --short HEAD)"
if ! git diff --quiet HEAD -- . ':!BENCHMARKS.md' ':!docs/images' ':!bench/results'; then
    after_revision="${after_revision} with changes"
fi

standin_arguments=()
if [[ -n "${before_results}" ]]; then
    before_json="${before_results}/host.json"
    command="scripts/host_benchmark.sh --before-results ${before_results}"
    if [[ -f "${before_results}/standin.json" ]]; then
        echo "host benchmark: the stand-in's benchmarks of this work tree"
        cmake --preset release >"${work}/standin-configure.log"
        cmake --build --preset release --target kelvane_benchmarks -j4 >"${work}/standin-build.log"
        build/release/bench/kelvane_benchmarks --benchmark_min_time=0.2 \
            --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
            --benchmark_enable_random_interleaving=true \
            --benchmark_out="${work}/standin-after.json" --benchmark_out_format=json \
            >"${work}/standin-after.log" 2>&1
        standin_before="${before_results}/standin.json"
        if [[ -n "${standin_before_revision}" ]]; then
            echo "host benchmark: the stand-in's benchmarks of ${standin_before_revision}"
            rm -rf "${work}/standin-before"
            mkdir -p "${work}/standin-before/src"
            git archive "${standin_before_revision}" | tar -x -C "${work}/standin-before/src"
            rm -rf "${work}/standin-before/src/bench"
            if [[ -n "${standin_before_bench}" ]]; then
                git archive "${standin_before_bench}" bench | tar -x -C "${work}/standin-before/src"
            else
                cp -r bench "${work}/standin-before/src/bench"
            fi
            ln -s "${repo_root}/.venv" "${work}/standin-before/src/.venv"
            cmake -S "${work}/standin-before/src" -B "${work}/standin-before/build" -G Ninja \
                -DCMAKE_BUILD_TYPE=Release >"${work}/standin-before-configure.log"
            if ! cmake --build "${work}/standin-before/build" --target kelvane_benchmarks -j4 \
                >"${work}/standin-before-build.log"; then
                echo "host benchmark: the stand-in's cases do not build against" \
                    "${standin_before_revision} (${work}/standin-before-build.log); name a" \
                    "revision whose bench/ does with --standin-before-bench" >&2
                exit 1
            fi
            "${work}/standin-before/build/bench/kelvane_benchmarks" --benchmark_min_time=0.2 \
                --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
                --benchmark_enable_random_interleaving=true \
                --benchmark_out="${work}/standin-before.json" --benchmark_out_format=json \
                >"${work}/standin-before.log" 2>&1
            standin_before="${work}/standin-before.json"
        fi
        standin_arguments=(--standin-before "${standin_before}"
            --standin-after "${work}/standin-after.json")
    fi
else
    echo "host benchmark: building ${before_revision} as before"
    rm -rf "${work}/before/src"
    mkdir -p "${work}/before/src"
    git archive "${before_revision}" | tar -x -C "${work}/before/src"
    # The revision finds liblsl in the work tree's virtual environment, as this tree does.
    ln -s "${repo_root}/.venv" "${work}/before/src/.venv"
    build before "${work}/before/src"
    measure before "$(git rev-parse --short "${before_revision}")"
    before_json="${work}/before.json"
    command="scripts/host_benchmark.sh --before ${before_revision}"
fi
[[ -z "${standin_before_revision}" ]] ||
    command="${command} --standin-before-revision ${standin_before_revision}"
[[ -z "${standin_before_bench}" ]] ||
    command="${command} --standin-before-bench ${standin_before_bench}"
command="${command} --host-runs ${host_runs} --rounds ${rounds}"
[[ "${parts}" == frame,tick,update,memory ]] || command="${command} --parts ${parts}"

echo "host benchmark: building this work tree as after"
build after "${repo_root}"
measure after "${after_revision}"

.venv/bin/python scripts/host_benchmark.py report --before "${before_json}" \
    --after "${work}/after.json" --markdown BENCHMARKS.md --plot docs/images/host_frame_time.png \
    --command "${command}" "${standin_arguments[@]}"

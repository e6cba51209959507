#!/usr/bin/env bash
# Measures what Kelvane sources cost the real host, beside its built-in text source, for this work
# tree ("after") and for a git revision ("before", default main), and writes the figures and a plot
# into BENCHMARKS.md (docs/images/host_frame_time.png). Each build runs the host headless in a
# private network namespace; see scripts/host_benchmark.py for the phases.
#   scripts/host_benchmark.sh [--before <git revision>] [--rounds <rounds per N>]
# Takes about ten minutes. Builds and host homes go to .hostbench/.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

before_revision=main
rounds=3
while [[ $# -gt 0 ]]; do
    case "$1" in
        --before) before_revision="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        *) echo "usage: $0 [--before <git revision>] [--rounds <rounds per N>]" >&2; exit 2 ;;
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
    cmake --build "${work}/${label}/build" -j6 >"${work}/${label}-build.log"
}

echo "host benchmark: building ${before_revision} as before"
rm -rf "${work}/before/src"
mkdir -p "${work}/before/src"
git archive "${before_revision}" | tar -x -C "${work}/before/src"
# The revision finds liblsl in the work tree's virtual environment, as this tree does.
ln -s "${repo_root}/.venv" "${work}/before/src/.venv"
build before "${work}/before/src"
echo "host benchmark: building this work tree as after"
build after "${repo_root}"

for label in before after; do
    tests/host_app/in_private_network.sh .venv/bin/python scripts/host_benchmark.py measure \
        --build-dir "${work}/${label}/build" --label "${label}" --rounds "${rounds}" \
        --output "${work}/${label}.json"
done

.venv/bin/python scripts/host_benchmark.py report --before "${work}/before.json" \
    --after "${work}/after.json" --markdown BENCHMARKS.md --plot docs/images/host_frame_time.png \
    --command "scripts/host_benchmark.sh --before ${before_revision} --rounds ${rounds}"

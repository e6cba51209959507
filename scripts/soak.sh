#!/usr/bin/env bash
# Runs the real host for hours with the lab schedule, Kelvane beside the host's own text source,
# and samples what the host process holds (resident size, descriptors, threads) into CSVs; see
# scripts/soak.py for the schedule. Not part of CI.
#   scripts/soak.sh [--minutes <minutes, 120>] [--out <folder, build/soak>]
# The two hosts run at once, each headless in a private network namespace of its own, so that
# both see the same load on the machine. In the folder: kelvane.csv and builtin.csv (one line
# every 5 s, written as the run goes), the hosts' output, and at the end soak_memory.png. Plot
# the CSVs at any time, also during the run:
#   .venv/bin/python scripts/soak.py plot <folder> [--output docs/images/soak_memory.png]
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

minutes=120
out="${repo_root}/build/soak"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --minutes) minutes="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        *) echo "usage: $0 [--minutes <minutes>] [--out <folder>]" >&2; exit 2 ;;
    esac
done
mkdir -p "${out}"
out="$(cd "${out}" && pwd)"

bash scripts/setup.sh
# A release build with symbols of its own, so that a rebuild of the work tree during the run
# cannot touch it and a heap profile of it names our functions.
echo "soak: building into ${out}/build"
cmake -S "${repo_root}" -B "${out}/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVANE_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="${out}/kelvane-home/.config/obs-studio/plugins" \
    >"${out}/configure.log"
cmake --build "${out}/build" -j4 >"${out}/build.log"
git -C "${repo_root}" log -1 --format='soak of %h %s' | tee "${out}/revision.txt"

pids=()
for kind in kelvane builtin; do
    tests/host_app/in_private_network.sh "${repo_root}/.venv/bin/python" scripts/soak.py run \
        --kind "${kind}" --minutes "${minutes}" --build-dir "${out}/build" --out-dir "${out}" \
        >"${out}/${kind}.out" 2>&1 &
    pids+=("$!")
done
echo "soak: ${minutes} min; Kelvane pid ${pids[0]}, control pid ${pids[1]}; figures in ${out}"
# A stop of this script ends both runs cleanly (their hosts stop, their recordings close).
trap 'kill -TERM "${pids[@]}" 2>/dev/null || true' INT TERM
status=0
for pid in "${pids[@]}"; do
    wait "${pid}" || status=1
done
cat "${out}/kelvane.out" "${out}/builtin.out"
.venv/bin/python scripts/soak.py plot "${out}" --output "${out}/soak_memory.png"
exit "${status}"

#!/usr/bin/env bash
# kelvane-align against FFmpeg's decoding alone on two cores (see scripts/align_speed.py), in the
# host tests' private network. Build first: cmake --preset ci && cmake --build --preset ci.
#
#   scripts/align_speed.sh [--other OLD_KELVANE_ALIGN] [--rounds N] [--seconds S]
#                          [--only RECORDING ...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/tests/host_app"
exec ./in_private_network.sh "$root/.venv/bin/python" "$root/scripts/align_speed.py" \
    --build-dir "$root/build/ci" "$@"

#!/bin/sh
# Runs the real-host tests against a build inside a private network namespace:
#   tests/host_app/run_host_tests.sh <build dir> [pytest options ...]
# The build must be configured for a throw-away host home (the ci preset is).
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 <build dir> [pytest options ...]" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "$1" && pwd)"
shift
cd "${here}"
exec "${here}/in_private_network.sh" "${here}/../../.venv/bin/python" -m pytest -v "${here}" \
    --build-dir "${build_dir}" "$@"

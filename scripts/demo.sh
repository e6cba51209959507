#!/usr/bin/env bash
# The main job: builds Kelvane, installs it into a private host home (.demo/home), starts the host
# headless in a private network namespace, adds a Kelvane source over the host's websocket and
# reports what happened. The host's full log is kept under .demo/logs/.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"

# Only what the demo needs; the test toolchain comes with scripts/test.sh.
bash scripts/setup.sh --demo
echo "demo: building (build/demo)"
mkdir -p build
cmake --preset demo >build/demo-configure.log 2>&1 || {
    cat build/demo-configure.log >&2
    exit 1
}
cmake --build --preset demo
exec tests/host_app/in_private_network.sh .venv/bin/python scripts/demo.py --build-dir build/demo

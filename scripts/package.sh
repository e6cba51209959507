#!/usr/bin/env bash
# Makes Kelvane's two packages with CPack from the CMake install rules:
#   kelvane_<version>_amd64.deb              the host's system folders (/usr/lib/<triplet>/obs-plugins,
#                                            /usr/share/obs/obs-plugins/kelvane)
#   kelvane-<version>-linux-x86_64.tar.gz    a kelvane/ folder for ~/.config/obs-studio/plugins/
#   kelvane-<version>-linux-x86_64-obs-upstream.tar.gz
#                                            the same for the host's own builds (OBS Studio 30
#                                            to 32: libobs.so.30, libobs-frontend-api.so.1)
# Usage: scripts/package.sh [output folder]   (default: build/packages)
# Each package is built in a release build of its own under build/package-*/. With lintian
# installed the Debian package is checked too; an error there fails the script.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${repo_root}"
output="$(mkdir -p "${1:-build/packages}" && cd "${1:-build/packages}" && pwd)"
build_root="${KELVANE_PACKAGE_BUILD_ROOT:-${repo_root}/build}"
jobs="${KELVANE_PACKAGE_JOBS:-4}"

if [[ ! -x .venv/bin/python ]]; then
    bash scripts/setup.sh
fi

package() {
    local name="$1" layout="$2" build="${build_root}/package-$1"
    shift 2
    cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=OFF \
        -DKELVANE_INSTALL_LAYOUT="${layout}" "$@" >/dev/null
    cmake --build "${build}" -j "${jobs}" >/dev/null
    (cd "${build}" && cpack -B "${output}" >/dev/null)
}

# The system layout installs under /usr; the user layout's prefix only sets where the module looks
# when its data folder lacks a file, which a moved plug-in folder never relies on.
package system system -DCMAKE_INSTALL_PREFIX=/usr
package user user -DCMAKE_INSTALL_PREFIX="${build_root}/package-user/prefix"
package user-upstream user -DKELVANE_HOST_LIBRARY_NAMES=upstream \
    -DCMAKE_INSTALL_PREFIX="${build_root}/package-user-upstream/prefix"
rm -rf "${output}/_CPack_Packages"

version="$(sed -n 's/^project(kelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="${output}/kelvane_${version}_amd64.deb"
archive="${output}/kelvane-${version}-linux-x86_64.tar.gz"
upstream_archive="${output}/kelvane-${version}-linux-x86_64-obs-upstream.tar.gz"
for made in "${deb}" "${archive}" "${upstream_archive}"; do
    [[ -f "${made}" ]] || { echo "package.sh: CPack made no ${made}" >&2; exit 1; }
    echo "${made}"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error "${deb}"
fi

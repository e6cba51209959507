#!/usr/bin/env bash
# Prepares a Debian 12 machine for building, testing and demonstrating Kelvane: the Debian
# packages of the toolchain, the host and the headless display, then a Python virtual environment
# in the work tree (.venv) with the packages of scripts/requirements.txt, each file checked against
# its SHA-256 hash (that file is made from scripts/requirements.in by scripts/pin_requirements.sh),
# and the work tree's own package of the real-host harness (tools/kelvane_host), installed editable.
# The pylsl wheel in it carries the liblsl that the build links against.
#
#   scripts/setup.sh          everything the tests need (scripts/test.sh): the base set below and
#                             the test toolchain (GoogleTest, sanitizer runtimes, valgrind, the
#                             Windows cross build with Wine and NSIS, lintian, FreeType's source)
#   scripts/setup.sh --demo   the base set alone: what scripts/demo.sh needs to build the plug-in
#                             and kelvane-align and run them in the headless host
#
# Safe to run again: packages already present are not asked for, and the virtual environment is
# only touched when requirements.txt changed since it was last filled.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${repo_root}/.venv"
requirements="${repo_root}/scripts/requirements.txt"

only_demo=false
case "${1:-}" in
    "") ;;
    --demo) only_demo=true ;;
    *)
        echo "usage: scripts/setup.sh [--demo]" >&2
        exit 2
        ;;
esac

BASE_PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config binutils libobs-dev libfreetype-dev
    # the host and what it needs to run headless, in a private network namespace
    obs-studio obs-plugins xvfb xauth libgl1-mesa-dri iproute2 util-linux
    # the host runs under gdb, which reports a crash with the backtrace of every thread
    gdb
    # the font the overlay draws with, and liblsl's own dependency
    fonts-roboto-unhinted libpugixml1v5
    # kelvane-align: decoding recordings, its command line (it builds its own zxing-cpp)
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libcli11-dev
    # the virtual environment
    python3 python3-venv python3-pip
)

TEST_PACKAGES=(
    # unit tests, benchmarks and the format check
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
    # instruction counts of the per-frame work (scripts/callgrind.sh)
    valgrind
    # the fuzz build: clang with libFuzzer and its sanitizer runtimes
    clang-14 libclang-rt-14-dev
    # tests: frame counts of recordings, the Debian package's checks
    ffmpeg lintian
    # the unit tests' reference encoder for the frame code's symbol, and Debian's zxing-cpp as
    # a decoder of the drawn code independent of the one kelvane-align builds
    libqrencode-dev libzxing-dev
    # the Windows build: cross compiler, PE tools, the host headers' SIMD types, Wine, and
    # dpkg-source to unpack FreeType's source package
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools libsimde-dev wine64
    dpkg-dev
    # the Windows installer
    nsis
    # FFmpeg and dav1d for the Windows build of kelvane-align: the assembler and dav1d's build
    # system
    nasm meson
    # the Linux package for the host's own builds: its module's library names
    patchelf
)

DEBIAN_PACKAGES=("${BASE_PACKAGES[@]}")
if ! ${only_demo}; then
    DEBIAN_PACKAGES+=("${TEST_PACKAGES[@]}")
fi

# FreeType's Debian source package, unpacked here once, is what the Windows build compiles.
windows_cache="${repo_root}/build/cache"
freetype_source_glob="${windows_cache}/freetype-source/freetype-2*/CMakeLists.txt"
source_list="/etc/apt/sources.list.d/kelvane-deb-src.sources"


log() {
    printf 'setup: %s\n' "$*"
}

missing_packages() {
    local package status
    for package in "${DEBIAN_PACKAGES[@]}"; do
        status="$(dpkg-query -W -f='${db:Status-Status}' "${package}" 2>/dev/null || true)"
        if [[ "${status}" != "installed" ]]; then
            printf '%s\n' "${package}"
        fi
    done
}

install_debian_packages() {
    local -a missing
    mapfile -t missing < <(missing_packages)
    if ((${#missing[@]} == 0)); then
        log "Debian packages present"
        return
    fi
    local -a as_root=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null; then
            log "missing Debian packages (${missing[*]}) and not root: run this script as root"
            exit 1
        fi
        as_root=(sudo)
    fi
    log "installing Debian packages: ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y "${missing[@]}"
}

# A virtual environment whose interpreter has gone (the machine's Python was replaced) is made anew.
venv_usable() {
    [[ -x "${venv}/bin/python" ]] && "${venv}/bin/python" -c 'import sys' >/dev/null 2>&1
}

fill_virtual_environment() {
    local stamp="${venv}/.kelvane-requirements.sha256"
    local wanted
    wanted="$(sha256sum "${requirements}" | cut -d' ' -f1)"
    if ! venv_usable; then
        log "creating ${venv}"
        rm -rf "${venv}"
        python3 -m venv "${venv}"
    elif [[ -f "${stamp}" && "$(cat "${stamp}")" == "${wanted}" ]]; then
        log "Python packages present"
        return
    fi
    log "installing Python packages from ${requirements}"
    # Every file is checked against its pinned SHA-256 hash: a package file that changed on the
    # index under the same version stops the set-up here instead of being installed.
    if ! "${venv}/bin/python" -m pip install --disable-pip-version-check --quiet \
        --require-hashes -r "${requirements}"; then
        log "pip refused ${requirements#"${repo_root}"/}: a download did not match its pinned hash," \
            "or a package has no hash. If requirements.in changed, regenerate the pinned file with" \
            "'bash scripts/pin_requirements.sh'; otherwise the package index served a changed file."
        exit 1
    fi
    printf '%s\n' "${wanted}" >"${stamp}"
}

# The harness package is the work tree's own code, not a download: its folder goes on the
# environment's path (its files stay where they are, so REPO_ROOT is this tree), and the packages
# it imports come pinned from requirements.txt.
host_package="${repo_root}/tools/kelvane_host"

install_host_package() {
    local found
    found="$("${venv}/bin/python" -c 'import kelvane_host; print(kelvane_host.__file__)' 2>/dev/null || true)"
    if [[ "${found}" == "${host_package}/kelvane_host/__init__.py" ]]; then
        log "kelvane_host present"
        return
    fi
    # A path entry in the environment's site-packages, which is what an editable install comes to:
    # pip would first fetch a build backend (unpinned, unhashed) into a throw-away environment and
    # run it, for a package that is plain Python files.
    local site
    site="$("${venv}/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
    log "putting kelvane_host (${host_package#"${repo_root}"/}) on ${venv#"${repo_root}"/}'s path"
    printf '%s\n' "${host_package}" >"${site}/kelvane_host.pth"
}

check_liblsl() {
    local -a found
    local pattern="${venv}/lib/python3*/site-packages/pylsl/lib/liblsl*.so*"
    mapfile -t found < <(compgen -G "${pattern}" || true)
    if ((${#found[@]} == 0)); then
        log "the pylsl wheel brought no liblsl (expected under pylsl/lib in ${venv})"
        exit 1
    fi
    log "liblsl: ${found[0]}"
}

# apt-get source needs deb-src entries for the archives the binary packages come from: the same
# stanzas as debian.sources, as source entries.
fetch_freetype_source() {
    if compgen -G "${freetype_source_glob}" >/dev/null; then
        log "FreeType source present"
        return
    fi
    local -a as_root=()
    ((EUID == 0)) || as_root=(sudo)
    if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
        log "adding deb-src entries (${source_list})"
        sed 's/^Types: *deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            "${as_root[@]}" tee "${source_list}" >/dev/null
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update
    fi
    rm -rf "${windows_cache}/freetype-source"
    mkdir -p "${windows_cache}/freetype-source"
    log "fetching FreeType's source package"
    (cd "${windows_cache}/freetype-source" && apt-get -o DPkg::Lock::Timeout=900 -o APT::Sandbox::User=root source freetype)
}

# The release tarballs of FFmpeg and dav1d that the Windows build of kelvane-align compiles
# (cmake/kelvane_windows_align.cmake checks their pinned SHA-256 sums).
fetch_ffmpeg_source() {
    local folder="${windows_cache}/ffmpeg-source"
    if compgen -G "${folder}/ffmpeg_*.orig.tar.xz" >/dev/null &&
        compgen -G "${folder}/dav1d_*.orig.tar.xz" >/dev/null; then
        log "FFmpeg and dav1d source present"
        return
    fi
    rm -rf "${folder}"
    mkdir -p "${folder}"
    log "fetching FFmpeg's and dav1d's source packages"
    (cd "${folder}" && apt-get -o DPkg::Lock::Timeout=900 -o APT::Sandbox::User=root source --download-only ffmpeg dav1d)
}

install_debian_packages
if ! ${only_demo}; then
    # Only the Windows build compiles them.
    fetch_freetype_source
    fetch_ffmpeg_source
fi
fill_virtual_environment
install_host_package
check_liblsl

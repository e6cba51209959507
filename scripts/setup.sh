#!/usr/bin/env bash
# Prepares a Debian 12 machine for building, testing and demonstrating Kelvane: the Debian
# packages of the toolchain, the host and the headless display, then a Python virtual environment
# in the work tree (.venv) with the pinned packages of scripts/requirements.txt. The pylsl wheel in
# it carries the liblsl that the build links against.
#
# Safe to run again: packages already present are not asked for, and the virtual environment is
# only touched when requirements.txt changed since it was last filled.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${repo_root}/.venv"
requirements="${repo_root}/scripts/requirements.txt"

DEBIAN_PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config binutils libobs-dev libfreetype-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
    # instruction counts of the per-frame work (scripts/callgrind.sh)
    valgrind
    # the fuzz build: clang with libFuzzer and its sanitizer runtimes
    clang-14 libclang-rt-14-dev
    # the host and what it needs to run headless
    obs-studio obs-plugins xvfb xauth libgl1-mesa-dri
    # the font the overlay draws with, and liblsl's own dependency
    fonts-roboto-unhinted libpugixml1v5
    # kelvane-align: decoding recordings
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    # the frame code: zxing-cpp reads it in kelvane-align (and in the unit tests); libqrencode is
    # the unit tests' reference encoder for its symbol
    libqrencode-dev libzxing-dev
    # tests: frame counts of recordings, loopback in a private network namespace, the Debian
    # package's checks
    ffmpeg iproute2 util-linux lintian
    # the virtual environment
    python3 python3-venv python3-pip
    # the Windows build: cross compiler, PE tools, the host headers' SIMD types, Wine, and
    # dpkg-source to unpack FreeType's source package
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools libsimde-dev wine64
    dpkg-dev
    # the Windows installer
    nsis
)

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
    "${venv}/bin/python" -m pip install --disable-pip-version-check --quiet -r "${requirements}"
    printf '%s\n' "${wanted}" >"${stamp}"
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

install_debian_packages
fetch_freetype_source
fill_virtual_environment
check_liblsl

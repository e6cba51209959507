#!/usr/bin/env bash
# Makes scripts/requirements.txt from scripts/requirements.in: every package of the list and every
# package they pull in, each at one exact version with the SHA-256 hashes of its files, resolved
# for this machine (Linux x86_64 and its Python 3). scripts/setup.sh installs the result with
# --require-hashes, so a file on the package index that changed under a pinned version stops the
# set-up instead of being installed.
#
# Run it after changing requirements.in, and commit both files:
#   bash scripts/pin_requirements.sh
# Versions already in requirements.txt are kept where requirements.in allows them; with
# --upgrade every package that requirements.in does not pin is moved to its newest version.
set -euo pipefail

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
input="${repo_root}/scripts/requirements.in"
output="${repo_root}/scripts/requirements.txt"
# pip-tools itself lives in a throw-away environment, at a fixed version.
PIP_TOOLS_VERSION="7.4.1"

tools="$(mktemp -d)"
trap 'rm -rf "${tools}"' EXIT
python3 -m venv "${tools}/venv"
"${tools}/venv/bin/python" -m pip install --disable-pip-version-check --quiet \
    "pip-tools==${PIP_TOOLS_VERSION}"

# pip-compile writes the command line into the file's header; run it from the repository root
# with relative paths, so that the header is the same on every machine.
cd "${repo_root}"
CUSTOM_COMPILE_COMMAND="bash scripts/pin_requirements.sh" \
    "${tools}/venv/bin/pip-compile" --quiet --generate-hashes --allow-unsafe --strip-extras \
    --no-emit-index-url --no-emit-trusted-host --no-emit-find-links \
    --output-file scripts/requirements.txt "$@" scripts/requirements.in
printf 'pin_requirements: wrote %s (%s packages)\n' "${output#"${repo_root}"/}" \
    "$(grep -c '^[A-Za-z0-9]' "${output}")"

#!/usr/bin/env bash
# install_in_wine.sh <wine64> <prefix> <setup.exe> <obs64.exe stand-in> [OBS Studio folder]
#
# Installs Kelvane with its installer, silently, into an OBS Studio installation inside a Wine
# prefix, the way a user's machine has it: where the folder holds no bin\64bit\obs64.exe yet, a
# stand-in host is laid first (that program, empty plug-in and data folders with a file of
# another plug-in in each, and the folder recorded under HKLM\SOFTWARE\OBS Studio as OBS Studio's
# own installer does). The prefix is made when missing. The folder is a Windows path on C:,
# "C:\Program Files\obs-studio" by default.
#
# Afterwards the plug-in is in <folder>\obs-plugins\64bit (kelvane.dll, lsl.dll) and
# <folder>\data\obs-plugins\kelvane (data, licences, Uninstall.exe). Exits with the installer's
# exit code (0 installed; 3 no OBS Studio there; 4 OBS Studio running).
set -euo pipefail

wine="$1"
prefix="$2"
setup="$3"
host_program="$4"
host_folder="${5:-C:\\Program Files\\obs-studio}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ "${host_folder}" != [Cc]:\\* ]]; then
    echo "install_in_wine.sh: the OBS Studio folder must be on C: (got ${host_folder})" >&2
    exit 2
fi
relative="${host_folder:3}"
host_unix="${prefix}/drive_c/${relative//\\//}"

in_wine() {
    "${here}/run_in_wine.sh" "${wine}" "${prefix}" "$@"
}

if [[ ! -f "${host_unix}/bin/64bit/obs64.exe" ]]; then
    mkdir -p "${host_unix}/bin/64bit" "${host_unix}/obs-plugins/64bit" \
        "${host_unix}/data/obs-plugins/other-plugin"
    cp "${host_program}" "${host_unix}/bin/64bit/obs64.exe"
    printf 'a file of another plug-in\n' >"${host_unix}/obs-plugins/64bit/other-plugin.pdb"
    printf 'a file of another plug-in\n' >"${host_unix}/data/obs-plugins/other-plugin/locale.ini"
    in_wine reg add 'HKLM\SOFTWARE\OBS Studio' /ve /d "${host_folder}" /f >/dev/null
fi

status=0
in_wine "${setup}" /S || status=$?
echo "install_in_wine.sh: $(basename "${setup}") /S into ${host_folder}: exit ${status}"
exit "${status}"

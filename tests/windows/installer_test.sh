#!/usr/bin/env bash
# installer_test.sh install|uninstall <wine64> <prefix> <setup.exe> <obs64.exe stand-in>
#                   <staged package> <state folder>
#
# The Windows installer in a Wine prefix of its own, against stand-in OBS Studio installations
# (install_in_wine.sh lays them).
#   install:   a fresh prefix; the refusals (no OBS Studio; OBS Studio running), an install into
#              a host found through the registry outside the default folder, the uninstaller's
#              refusal while OBS Studio runs and the uninstall, then the install that stays for
#              the tests after it, in the default folder "C:\Program Files\obs-studio". Each
#              install must put exactly the staged package's files (the zip's) where the host
#              looks.
#   uninstall: the uninstaller, started as Add or Remove Programs starts it, leaves the host's
#              folder as it was before the install and no key of ours.
# The state folder keeps what the second phase compares with.
set -euo pipefail

phase="$1"
wine="$2"
prefix="$3"
setup="$4"
host_program="$5"
package="$6"
state="$7"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The wineserver of this prefix alone.
prefix_server() {
    WINEPREFIX="${prefix}" "$(dirname "${wine}")/wineserver" "$@"
}

UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane'
HOST_KEY='HKLM\SOFTWARE\OBS Studio'
DEFAULT_HOST='C:\Program Files\obs-studio'
OTHER_HOST='C:\Streaming\obs-studio'
EXIT_HOST_MISSING=3
EXIT_HOST_RUNNING=4

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

in_wine() {
    "${here}/run_in_wine.sh" "${wine}" "${prefix}" "$@"
}

unix_path() {
    local relative="${1:3}"
    printf '%s\n' "${prefix}/drive_c/${relative//\\//}"
}

# Every file and folder below a folder, with file sizes (but the uninstaller's, which NSIS
# writes at install time).
listing() {
    (cd "$1" && find . -mindepth 1 -printf '%y %P %s\n' |
        sed -e 's/^d \(.*\) [0-9]*$/d \1/' -e 's/^\(f .*Uninstall\.exe\) [0-9]*$/\1/' | sort)
}

# Files of ours anywhere on drive C: (the host's folders and the temporary folders included).
# The folder in which the uninstaller's copy ran (~nsu*.tmp) stays behind empty, as NSIS has it.
ours_on_drive_c() {
    find "${prefix}/drive_c" -path "${prefix}/drive_c/windows/system32" -prune -o \
        \( -iname 'kelvane*' -o -iname 'lsl.dll' -o -iname 'Roboto-*' -o -iname '*.effect' \
        -o -iname 'Uninstall.exe' -o -iname 'ns*.tmp' -o \( -iname '~nsu*' ! -empty \) \) -print
}

uninstall_key_present() {
    in_wine reg query "${UNINSTALL_KEY}" >/dev/null 2>&1
}

expect_nothing_of_ours() {
    local found
    found="$(ours_on_drive_c)"
    [[ -z "${found}" ]] || fail "$1: files of ours on C: ${found}"
    if uninstall_key_present; then
        fail "$1: the uninstall key exists"
    fi
}

# A running host: the stand-in started with --run, up until told to quit.
host_marker="${state}/running host"
start_host() {
    rm -rf "${host_marker}"
    mkdir -p "${host_marker}"
    in_wine "${host_program}" --run "Z:${host_marker}" &
    host_pid=$!
    for ((i = 0; i < 600; i++)); do
        [[ -f "${host_marker}/running" ]] && return
        kill -0 "${host_pid}" 2>/dev/null || break
        sleep 0.1
    done
    fail "the stand-in host did not start"
}
stop_host() {
    touch "${host_marker}/quit"
    wait "${host_pid}" || fail "the stand-in host exited with $?"
}

# Seconds since a ${EPOCHREALTIME} reading, to a hundredth.
seconds_since() {
    awk -v now="${EPOCHREALTIME}" -v then="$1" 'BEGIN { printf "%.2f", now - then }'
}

# install <folder> <expected exit code> <what>
install() {
    local status=0 started=${EPOCHREALTIME}
    "${here}/install_in_wine.sh" "${wine}" "${prefix}" "${setup}" "${host_program}" "$1" \
        >/dev/null || status=$?
    [[ "${status}" == "$2" ]] || fail "$3: setup /S exited with ${status}, not $2"
    echo "$3: exit ${status} after $(seconds_since "${started}") s"
}

# The installed files are the staged package's, byte for byte, and nothing else came into the
# host's folder but the uninstaller.
check_installed() {
    local folder="$1" before="$2" host
    host="$(unix_path "${folder}")"
    {
        cat "${before}"
        listing "${package}" | grep -v ' kelvane-install.txt '
        echo "f data/obs-plugins/kelvane/Uninstall.exe"
    } | sort -u >"${state}/expected"
    listing "${host}" >"${state}/installed"
    diff -u "${state}/expected" "${state}/installed" >&2 ||
        fail "the files in ${folder} differ from the host's plus the package's"
    local file
    while read -r file; do
        cmp -s "${package}/${file}" "${host}/${file}" || fail "${folder}: ${file} differs"
    done < <(cd "${package}" && find obs-plugins data -type f)
    local key
    key="$(in_wine reg query "${UNINSTALL_KEY}" 2>/dev/null | tr -d '\r')" ||
        fail "no uninstall key after installing into ${folder}"
    local uninstaller="\"${folder}\\data\\obs-plugins\\kelvane\\Uninstall.exe\""
    for line in "InstallLocation    REG_SZ    ${folder}" \
        "UninstallString    REG_SZ    ${uninstaller}" \
        "QuietUninstallString    REG_SZ    ${uninstaller} /S"; do
        [[ "${key}" == *"${line}"* ]] || fail "the uninstall key lacks \"${line}\": ${key}"
    done
}

wait_for_prefix() {
    WINEPREFIX="${prefix}" timeout 120 "$(dirname "${wine}")/wineserver" -w ||
        fail "the prefix's processes did not end"
}

# Uninstalls the way Add or Remove Programs does for a silent removal: its QuietUninstallString.
# The uninstaller copies itself to a temporary folder and returns at once; the copy does the
# work, so wait for the prefix's processes to end. The copy cannot delete itself and leaves that
# to the next start of Windows: Wine's restart (wineboot -r) carries it out.
uninstall() {
    local command started=${EPOCHREALTIME}
    command="$(in_wine reg query "${UNINSTALL_KEY}" /v QuietUninstallString 2>/dev/null |
        tr -d '\r' | sed -n 's/^ *QuietUninstallString *REG_SZ *"\(.*\)" \/S$/\1/p')"
    [[ -n "${command}" ]] || fail "no QuietUninstallString to run"
    in_wine "${command}" /S || fail "the uninstaller exited with $?"
    wait_for_prefix
    echo "uninstall: done after $(seconds_since "${started}") s"
    in_wine wineboot -r || fail "wineboot -r failed"
    wait_for_prefix
}

# The uninstaller run in place (_?=, which takes the rest of the command line unquoted: a folder
# without spaces), so that the exit code is its own rather than that of the copy it starts.
refused_uninstall() {
    local data_folder="$1\data\obs-plugins\kelvane" status=0
    start_host
    in_wine "${data_folder}\Uninstall.exe" /S "_?=${data_folder}" || status=$?
    stop_host
    [[ "${status}" == "${EXIT_HOST_RUNNING}" ]] ||
        fail "the uninstaller exited with ${status} while OBS Studio ran, not ${EXIT_HOST_RUNNING}"
    listing "$(unix_path "$1")" >"${state}/refused"
    diff -u "${state}/installed" "${state}/refused" >&2 ||
        fail "the uninstaller refused while OBS Studio ran, yet changed the install"
    uninstall_key_present || fail "the refused uninstall took the uninstall key"
}

check_uninstalled() {
    local folder="$1" before="$2"
    listing "$(unix_path "${folder}")" >"${state}/after"
    diff -u "${before}" "${state}/after" >&2 ||
        fail "the uninstall left ${folder} other than before the install"
    expect_nothing_of_ours "after the uninstall"
    in_wine reg query "${HOST_KEY}" >/dev/null 2>&1 ||
        fail "the uninstall took OBS Studio's own key"
}

case "${phase}" in
install)
    prefix_server -k 2>/dev/null || true
    rm -rf "${prefix}" "${state}"
    mkdir -p "${state}"

    status=0
    in_wine "${setup}" /S || status=$?
    [[ "${status}" == "${EXIT_HOST_MISSING}" ]] ||
        fail "setup /S without OBS Studio exited with ${status}, not ${EXIT_HOST_MISSING}"
    expect_nothing_of_ours "refused without OBS Studio"

    for folder in "${OTHER_HOST}" "${DEFAULT_HOST}"; do
        start_host
        install "${folder}" "${EXIT_HOST_RUNNING}" "OBS Studio running (${folder})"
        stop_host
        expect_nothing_of_ours "refused while OBS Studio runs"
        listing "$(unix_path "${folder}")" >"${state}/before"
        # The host is now laid and recorded in the registry: setup finds it there by itself.
        install "${folder}" 0 "install into ${folder}"
        check_installed "${folder}" "${state}/before"
        if [[ "${folder}" == "${OTHER_HOST}" ]]; then
            refused_uninstall "${folder}"
            uninstall
            check_uninstalled "${folder}" "${state}/before"
            rm -rf "$(unix_path "${folder}")"
        fi
    done
    ;;
uninstall)
    uninstall
    check_uninstalled "${DEFAULT_HOST}" "${state}/before"
    ;;
*)
    echo "usage: installer_test.sh install|uninstall ..." >&2
    exit 2
    ;;
esac

if ((failures)); then
    echo "${failures} checks failed"
    exit 1
fi
echo "installer ${phase}: all checks held"

#!/usr/bin/env bash
# run_in_wine.sh <wine64> <prefix> <program.exe> [arguments...]
#
# Runs a Windows test program under Wine in the build's own prefix, quietly. The first run makes
# the prefix (a few seconds); a lock keeps test programs started side by side from making it
# twice.
set -euo pipefail

wine="$1"
prefix="$2"
shift 2

export WINEPREFIX="${prefix}"
export WINEDEBUG=-all
# No Mono or Gecko prompts; a crash ends the program instead of waiting in the debugger. The
# caller's own overrides follow.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d${WINEDLLOVERRIDES:+;${WINEDLLOVERRIDES}}"
mkdir -p "$(dirname "${prefix}")"
(
    flock 9
    if [[ ! -f "${prefix}/system.reg" ]]; then
        "${wine}" wineboot --init >/dev/null 2>&1
        "$(dirname "${wine}")/wineserver" -w
    fi
) 9>"${prefix}.lock"

exec "${wine}" "$@"

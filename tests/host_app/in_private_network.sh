#!/bin/sh
# Runs a command inside a network namespace of its own whose only interface is loopback, brought
# up first. The host, its display, the websocket clients and LSL consumers started by the command
# then talk over loopback only, and nothing can leave the machine. The command also gets a mount
# namespace of its own, so that a test may lay a throw-away layer over system folders (to install
# a package there) without the rest of the machine seeing it.
#
# As root this needs only unshare(1) and ip(8); other users get a user namespace to go with it.
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [argument ...]" >&2
    exit 2
fi
if [ "$(id -u)" -eq 0 ]; then
    unshare_options="--net --mount"
else
    unshare_options="--map-root-user --net --mount"
fi
# The inner shell receives the command as its positional parameters.
# shellcheck disable=SC2086
exec unshare $unshare_options sh -c 'ip link set lo up && exec "$@"' in_private_network "$@"

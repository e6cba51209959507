"""Pieces shared by the real-host tests: a host kept for a fixture's tests, and what the tests
need that put recorders on machines of their own (network namespaces linked to the host's by a
virtual Ethernet pair)."""

import contextlib
import os
import subprocess

from kelvane_host.harness import host_error, host_log, request, start_session, stop_session

# What the automatic start's log lines begin with.
TRAIL = "Kelvane autostart: "

# The start of a consumer program (python -c, the stream's source id its first argument): it
# resolves the stream (through the addresses its liblsl configuration names) and opens an inlet
# with six minutes of buffer, or says "unresolved" and ends.
RESOLVING_INLET = """
import sys, pylsl
streams = pylsl.resolve_byprop("source_id", sys.argv[1], minimum=1, timeout=30.0)
if not streams:
    print("unresolved", flush=True)
    sys.exit(1)
inlet = pylsl.StreamInlet(streams[0], max_buflen=360)
inlet.open_stream(timeout=30.0)
"""


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def peer_lsl_config(peer_address):
    """liblsl's configuration of a recorder on a machine of its own: streams are asked of the
    host's address, and nothing is multicast beyond the machine."""
    return ("[ports]\nMulticastPort = 16571\nBasePort = 16572\nPortRange = 32\n\n"
            "[multicast]\nResolveScope = machine\n\n"
            f"[lab]\nKnownPeers = {{{peer_address}}}\nSessionID = default\n")


def request_status(host):
    return request(host, "GetRecordStatus")


def trail(host, since):
    """The automatic start's log lines since a mark, from their prefix on."""
    return [entry.text[entry.text.index(TRAIL):] for entry in host_log(host)[since:]
            if TRAIL in entry.text]


def stop_record(host):
    request(host, "StopRecord")


@contextlib.contextmanager
def kept_host(build_dir, pytest_request, name, stop=stop_record, **options):
    """A host session (start_session's options) for the tests of a fixture. A recording still
    running at the end is stopped (by `stop`) first, since the host asks for confirmation before
    it quits while recording; where a test failed meanwhile, the host's output is named."""
    failed_before = pytest_request.session.testsfailed
    session = start_session(build_dir, name=name, lsl_config=os.environ["LSLAPICFG"], **options)
    try:
        yield session
    finally:
        with contextlib.suppress(host_error, OSError):
            if request_status(session)["outputActive"]:
                stop(session)
        stop_session(session)
        if pytest_request.session.testsfailed > failed_before:
            print(f"host output: {session.host_output_path}")

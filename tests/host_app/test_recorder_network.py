"""Automatic start with the recorder on another machine: the host publishes in the tests' private
network namespace, the recorder reads from a network namespace of its own over a virtual Ethernet
link. The host's log tells why each recording started and stopped, a start the host refuses is
named, and a recorder whose machine dies behind a dead link stops the recording once the limit set
for unreachable consumers has passed.

One host serves the module, except for the refused start, which leaves the host's error dialog
open and so has a host of its own, run first (the two cannot share the build's host home at once).
"""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

from kelvane_host.harness import (
    add_kelvane_input, format_log, host_error, host_log, log_mark, request, start_session,
    stop_session, wait_for_log, wait_for_record_state,
)
from lab_hosts import RESOLVING_INLET, TRAIL, kept_host, peer_lsl_config, request_status, run, trail

PUBLISHER_ADDRESS = "10.213.0.1"
RECORDER_ADDRESS = "10.213.0.2"
# Software rendering makes the host slow to start and stop a recording.
RECORD_TIMEOUT = 60.0
# The limit set for unreachable consumers ("unreachablestop"), and how much later than it the stop
# may come: the plug-in looks at the connections once a second.
UNREACHABLE_LIMIT = 10
UNREACHABLE_SLACK = 5.0

# The recorder: resolves the stream through the publisher's address (its liblsl configuration
# names it), reads it without end, and says "receiving" once the first sample came.
RECORDER_SCRIPT = RESOLVING_INLET + """
told = False
while True:
    sample, stamp = inlet.pull_sample(timeout=1.0)
    if sample is not None and not told:
        print("receiving", flush=True)
        told = True
"""


class recorder_machine:
    """A recorder in a network namespace of its own, linked to this one by the veth pair kvp0
    (here) and kvc0 (there). A sleeper keeps the namespace, and so the link, once the recorder is
    killed. Reading the stream with the given source id starts at once."""

    def __init__(self, source_id, config_path):
        env = dict(os.environ, LSLAPICFG=str(config_path))
        script = (
            "echo $$; read go; sleep 1000 & echo $!; ip link set lo up && "
            f"ip addr add {RECORDER_ADDRESS}/24 dev kvc0 && ip link set kvc0 up && "
            'exec "$0" -c "$1" "$2"'
        )
        self.process = subprocess.Popen(
            ["unshare", "--net", "sh", "-c", script, sys.executable, RECORDER_SCRIPT, source_id],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=env,
            text=True,
            start_new_session=True,
        )
        self.sleeper = None
        try:
            inner = int(self.process.stdout.readline())
            run("ip", "link", "add", "kvp0", "type", "veth", "peer", "name", "kvc0", "netns",
                str(inner))
            run("ip", "addr", "add", f"{PUBLISHER_ADDRESS}/24", "dev", "kvp0")
            run("ip", "link", "set", "kvp0", "up")
            self.process.stdin.write("go\n")
            self.process.stdin.flush()
            self.sleeper = int(self.process.stdout.readline())
        except BaseException:
            self.close()
            raise

    def read_line(self):
        return self.process.stdout.readline().strip()

    def cut_link(self):
        """The recorder's side of the link goes down, as with its cable pulled: nothing passes
        either way, and this side's interface stays up."""
        run("nsenter", "--target", str(self.sleeper), "--net", "ip", "link", "set", "kvc0", "down")

    def kill(self):
        if self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                self.process.kill()
        self.process.wait()

    def leave(self):
        """The recorder quits: its connection closes as a program's does when it ends."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait()

    def close(self):
        self.kill()
        if self.sleeper:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.sleeper, signal.SIGKILL)
            self.sleeper = None
        # The namespace ends with its last process and takes the pair with it; make sure.
        subprocess.run(["ip", "link", "del", "kvp0"], capture_output=True)


@pytest.fixture(scope="module")
def recorder_config(tmp_path_factory):
    path = tmp_path_factory.mktemp("recorder") / "lsl_api.cfg"
    path.write_text(peer_lsl_config(PUBLISHER_ADDRESS))
    return path


@contextlib.contextmanager
def recorder(source_id, config_path):
    machine = recorder_machine(source_id, config_path)
    try:
        yield machine
    finally:
        machine.close()


@pytest.fixture(scope="module")
def network_host(build_dir, request):
    with kept_host(build_dir, request, request.module.__name__) as session:
        yield session


def stream_line(what, source_id, reason):
    return f'{TRAIL}{what} the recording for LSL stream "OBS" (id "{source_id}"): {reason}'


@contextlib.contextmanager
def autostart_source(host, name):
    source_id = f"net-{name}"
    add_kelvane_input(host, name, {"link": True, "autostart": True, "id": source_id})
    try:
        yield source_id
    finally:
        with contextlib.suppress(host_error):
            request(host, "RemoveInput", {"inputName": name})


def test_a_refused_start_is_named_and_not_asked_again(build_dir, recorder_config):
    """Without its recordings folder the host refuses the start with an error dialog and no event
    at all; the plug-in notices that the recording never came and says so, once."""
    session = start_session(build_dir, name="recorder_network_refused",
                            lsl_config=os.environ["LSLAPICFG"])
    try:
        session.recordings_dir.rmdir()
        mark = log_mark(session)
        with autostart_source(session, "refused") as source_id:
            with recorder(source_id, recorder_config) as machine:
                assert machine.read_line() == "receiving"
                refused = (f'{TRAIL}OBS did not start the recording for LSL stream "OBS" (id '
                           f'"{source_id}") within 5 s of the request; not asked again until the '
                           "stream's consumers change")
                wait_for_log(session, refused, since=mark)
                time.sleep(3.0)
                assert trail(session, mark) == [
                    stream_line("starting", source_id, "a consumer connected"), refused
                ], format_log(host_log(session)[mark:])
                assert not request_status(session)["outputActive"]
    finally:
        stop_session(session)


def test_the_log_says_why_each_recording_started_and_stopped(network_host, recorder_config):
    mark = log_mark(network_host)
    with autostart_source(network_host, "trail") as source_id:
        with recorder(source_id, recorder_config) as machine:
            assert machine.read_line() == "receiving"
            wait_for_record_state(network_host, True, timeout=RECORD_TIMEOUT)
            machine.leave()
            wait_for_record_state(network_host, False, timeout=RECORD_TIMEOUT)
    assert trail(network_host, mark) == [
        stream_line("starting", source_id, "a consumer connected"),
        stream_line("stopping", source_id, "the last consumer left"),
    ], format_log(host_log(network_host)[mark:])


def test_a_recorder_that_vanishes_stops_the_recording_at_the_set_limit(network_host,
                                                                       recorder_config):
    """The recorder's machine dies behind a pulled cable while samples are in flight: no FIN, no
    RST reaches the host, and its connection stays open there. With "unreachablestop" set, the
    recording stops once the recorder has been unreachable that long, and the log says so."""
    source_id = "net-vanishing"
    add_kelvane_input(network_host, "vanishing", {"link": True, "autostart": True, "id": source_id,
                                                  "unreachablestop": UNREACHABLE_LIMIT})
    try:
        with recorder(source_id, recorder_config) as machine:
            assert machine.read_line() == "receiving"
            wait_for_record_state(network_host, True, timeout=RECORD_TIMEOUT)
            time.sleep(1.0)
            mark = log_mark(network_host)
            machine.cut_link()
            machine.kill()
            died = time.monotonic()
            stop = stream_line("stopping", source_id,
                               f"every consumer has been unreachable for {UNREACHABLE_LIMIT} s")
            wait_for_log(network_host, stop, since=mark,
                         timeout=UNREACHABLE_LIMIT + UNREACHABLE_SLACK + 15.0)
            seconds = time.monotonic() - died
            print(f"stop requested {seconds:.1f} s after the recorder died")
            assert UNREACHABLE_LIMIT - 1.0 <= seconds <= UNREACHABLE_LIMIT + UNREACHABLE_SLACK, \
                format_log(host_log(network_host)[mark:])
            wait_for_record_state(network_host, False, timeout=RECORD_TIMEOUT)
            assert trail(network_host, mark) == [stop], format_log(host_log(network_host)[mark:])
    finally:
        with contextlib.suppress(host_error):
            request(network_host, "RemoveInput", {"inputName": "vanishing"})


HOLD_OFF = 4


def test_a_consumer_gap_shorter_than_the_hold_off_keeps_one_recording(network_host):
    """A recorder leaves and another connects a moment later: with "holdoff" set the recording
    neither stops nor starts again; once the stream has been without consumers for the hold-off,
    it stops."""
    from kelvane_host.harness import lsl_consumer, resolve_streams

    source_id = "net-holdoff"
    add_kelvane_input(network_host, "holdoff", {"link": True, "autostart": True, "id": source_id,
                                                "holdoff": HOLD_OFF})
    try:
        recordings_before = set(network_host.recordings_dir.iterdir())
        mark = log_mark(network_host)
        info = resolve_streams("source_id", source_id)[0]
        with lsl_consumer(info):
            wait_for_record_state(network_host, True, timeout=RECORD_TIMEOUT)
            time.sleep(1.0)
        time.sleep(1.0)
        with lsl_consumer(info):
            time.sleep(2.0)
            assert request_status(network_host)["outputActive"]
        left = time.monotonic()
        stop = stream_line("stopping", source_id, "the last consumer left")
        wait_for_log(network_host, stop, since=mark, timeout=HOLD_OFF + 15.0)
        seconds = time.monotonic() - left
        print(f"stop requested {seconds:.1f} s after the last consumer left")
        wait_for_record_state(network_host, False, timeout=RECORD_TIMEOUT)
        assert trail(network_host, mark) == [
            stream_line("starting", source_id, "a consumer connected"), stop
        ], format_log(host_log(network_host)[mark:])
        assert HOLD_OFF - 0.5 <= seconds <= HOLD_OFF + 5.0
        assert len(set(network_host.recordings_dir.iterdir()) - recordings_before) == 1
    finally:
        with contextlib.suppress(host_error):
            request(network_host, "RemoveInput", {"inputName": "holdoff"})

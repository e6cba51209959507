"""Network outages between the host and its recorders: LabRecorder and a pylsl consumer each on
a machine of their own (a network namespace linked to the host's by a virtual Ethernet pair),
the links cut for 5, 30, 60 and 300 s at once and each restored after its length. One recording
runs through all of it and is one file; every frame number reaches both kinds of recorder; the
host's log says which consumer was unreachable for long and when it was back; a recorder whose
process is killed still stops the recording at once.

The figures (samples, delay after each link returned, recordings) are printed as a table for
BENCHMARKS.md.
"""

import os
import signal
import subprocess
import sys
import time

import pytest

from align_matrix_cases import labrecorder_program
from kelvane_host.harness import (
    add_kelvane_input, format_log, host_log, log_mark, request, stop_process, wait_for_log,
    wait_for_record_state,
)
from lab_hosts import RESOLVING_INLET, TRAIL, kept_host, peer_lsl_config, request_status, run, trail

OUTAGES = (5, 30, 60, 300)
KINDS = ("LabRecorder", "pylsl")
RECORD_TIMEOUT = 60.0
# After the last link returns: how long the recorders may take to catch up. TCP resends a
# connection's backlog at its next retransmission, which after long outages is up to two minutes
# (the system's largest retransmission interval) after the link came back.
CATCH_UP_LIMIT = 150.0
# A connection's unacknowledged bytes below this count as caught up: a few samples in flight.
CAUGHT_UP_BYTES = 2000

# The pylsl consumer (pylsl 1.18): resolves the stream through the host's address, reads it and
# writes every frame number it got; says "receiving" once the first sample came.
PYLSL_CONSUMER = RESOLVING_INLET + """
import signal
frames = open(sys.argv[2], "w")
signal.signal(signal.SIGTERM, lambda *_: (frames.close(), sys.exit(0)))
told = False
while True:
    samples, stamps = inlet.pull_chunk(timeout=0.5)
    for sample in samples:
        frames.write(f"{int(sample[1])}\\n")
    frames.flush()
    if samples and not told:
        print("receiving", flush=True)
        told = True
"""


class consumer_machine:
    """A network namespace of its own, kept by a sleeper, linked to the host's by the veth pair
    kvo<N> (here, 10.214.N.1) and kvr<N> (there, 10.214.N.2). Programs run in it through
    nsenter; its liblsl configuration asks the host's address for streams."""

    def __init__(self, number, folder):
        self.number = number
        self.host_address = f"10.214.{number}.1"
        self.address = f"10.214.{number}.2"
        self.config = folder / f"machine{number}_lsl_api.cfg"
        self.config.write_text(peer_lsl_config(self.host_address))
        self.keeper = subprocess.Popen(["unshare", "--net", "sh", "-c", "echo $$; exec sleep 100000"],
                                       stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            self.pid = int(self.keeper.stdout.readline())
            run("ip", "link", "add", f"kvo{number}", "type", "veth", "peer", "name",
                f"kvr{number}", "netns", str(self.pid))
            run("ip", "addr", "add", f"{self.host_address}/24", "dev", f"kvo{number}")
            run("ip", "link", "set", f"kvo{number}", "up")
            self.inside("ip", "link", "set", "lo", "up")
            self.inside("ip", "addr", "add", f"{self.address}/24", "dev", f"kvr{number}")
            self.inside("ip", "link", "set", f"kvr{number}", "up")
        except BaseException:
            self.close()
            raise

    def command(self, *command):
        return ["nsenter", "--target", str(self.pid), "--net", *command]

    def inside(self, *command):
        run(*self.command(*command))

    def start(self, *command, **options):
        env = dict(os.environ, LSLAPICFG=str(self.config))
        return subprocess.Popen(self.command(*command), env=env, start_new_session=True,
                                **options)

    def cut_link(self):
        """The machine's side of the link goes down, as with its cable pulled: nothing passes
        either way, and the host's side stays up."""
        self.inside("ip", "link", "set", f"kvr{self.number}", "down")

    def restore_link(self):
        self.inside("ip", "link", "set", f"kvr{self.number}", "up")

    def close(self):
        stop_process(self.keeper, signal.SIGKILL, 5.0)
        subprocess.run(["ip", "link", "del", f"kvo{self.number}"], capture_output=True)


def unacknowledged_bytes():
    """Per peer address, the largest send queue of the host's connections to it."""
    output = subprocess.run(["ss", "-tnH", "state", "established"], check=True,
                            capture_output=True, text=True).stdout
    queues = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) < 4:
            continue
        send_queue, peer = int(fields[1]), fields[3].rsplit(":", 1)[0]
        queues[peer] = max(queues.get(peer, 0), send_queue)
    return queues


def start_labrecorder(machine, path, source_id, log_path):
    """LabRecorderCLI resolves once and exits when that found nothing: started again then."""
    for _ in range(4):
        log = open(log_path, "a")
        process = machine.start(str(labrecorder_program()), str(path),
                                f'source_id="{source_id}"', stdin=subprocess.PIPE, stdout=log,
                                stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15.0
        while time.monotonic() < deadline and process.poll() is None:
            if "Started data collection" in log_path.read_text(errors="replace"):
                return process
            time.sleep(0.1)
        stop_process(process, signal.SIGKILL, 5.0)
    raise AssertionError("LabRecorderCLI did not find the stream:\n" + log_path.read_text())


def frame_numbers_in_xdf(path):
    import pyxdf

    streams, _ = pyxdf.load_xdf(str(path))
    frames = [stream for stream in streams if stream["info"]["type"][0] == "OBS frame numbers"]
    assert len(frames) == 1, path
    return [int(sample[1]) for sample in frames[0]["time_series"]]


def gaps_in(numbers):
    """The recording's frame numbers (those above 0) that are missing between its first and
    last, and whether frame 1 is there."""
    recorded = sorted(set(number for number in numbers if number > 0))
    if not recorded:
        return None
    missing = (recorded[-1] - recorded[0] + 1) - len(recorded)
    return {"first": recorded[0], "last": recorded[-1], "missing": missing,
            "received": len([number for number in numbers if number > 0])}


@pytest.fixture
def outage_host(build_dir, request):
    with kept_host(build_dir, request, "network_outage") as session:
        yield session


def test_outages_lose_no_sample_and_one_recording_runs_through(outage_host, tmp_path):
    source_id = "net-outage"
    label = f'LSL stream "OBS" (id "{source_id}")'
    # Every recorder connects first; automatic start then starts the recording, so that each of
    # them has it from its first frame.
    add_kelvane_input(outage_host, "outage", {"link": True, "autostart": False, "id": source_id})
    mark = log_mark(outage_host)
    machines = {}
    consumers = {}
    try:
        for index, (outage, kind) in enumerate((o, k) for o in OUTAGES for k in KINDS):
            machine = consumer_machine(index, tmp_path)
            machines[(outage, kind)] = machine
            if kind == "pylsl":
                process = machine.start(sys.executable, "-c", PYLSL_CONSUMER, source_id,
                                        str(tmp_path / f"pylsl_{outage}.txt"),
                                        stdout=subprocess.PIPE, text=True)
                assert process.stdout.readline().strip() == "receiving"
            else:
                process = start_labrecorder(machine, tmp_path / f"lab_{outage}.xdf", source_id,
                                            tmp_path / f"lab_{outage}.log")
            consumers[(outage, kind)] = process
        request(outage_host, "SetInputSettings",
                {"inputName": "outage", "inputSettings": {"autostart": True}})
        wait_for_record_state(outage_host, True, timeout=RECORD_TIMEOUT)
        time.sleep(3.0)

        # Every link goes down at once; each comes back after its outage.
        cut = time.monotonic()
        for machine in machines.values():
            machine.cut_link()
        restored = {}
        caught_up = {}
        while len(caught_up) < len(machines):
            now = time.monotonic()
            for (outage, kind), machine in machines.items():
                if (outage, kind) not in restored and now - cut >= outage:
                    machine.restore_link()
                    restored[(outage, kind)] = time.monotonic()
            queues = unacknowledged_bytes()
            for key, machine in machines.items():
                if key in restored and key not in caught_up and \
                        queues.get(machine.address, 0) < CAUGHT_UP_BYTES:
                    caught_up[key] = time.monotonic() - restored[key]
            assert now - cut < max(OUTAGES) + CATCH_UP_LIMIT, (
                f"recorders not caught up {CATCH_UP_LIMIT} s after their links returned: "
                f"{sorted(set(machines) - set(caught_up))}")
            time.sleep(0.25)
        assert request_status(outage_host)["outputActive"], format_log(host_log(outage_host)[mark:])
        time.sleep(3.0)

        # LabRecorder stops as a user stops it; the pylsl consumers are killed: their systems
        # close the connections, and the recording stops at once.
        for (outage, kind), process in consumers.items():
            if kind == "LabRecorder":
                process.stdin.write(b"\n")
                process.stdin.close()
                process.wait(60)
        assert request_status(outage_host)["outputActive"]
        killed = time.monotonic()
        for (outage, kind), process in consumers.items():
            if kind == "pylsl":
                process.kill()
                process.wait()
        stop = f"{TRAIL}stopping the recording for {label}: the last consumer left"
        wait_for_log(outage_host, stop, since=mark, timeout=30.0)
        stop_seconds = time.monotonic() - killed
        wait_for_record_state(outage_host, False, timeout=RECORD_TIMEOUT)
    finally:
        for process in consumers.values():
            stop_process(process, signal.SIGKILL, 5.0)
        for machine in machines.values():
            machine.close()

    recordings = sorted(path.name for path in outage_host.recordings_dir.iterdir())
    rows = []
    for outage in OUTAGES:
        for kind in KINDS:
            if kind == "LabRecorder":
                numbers = frame_numbers_in_xdf(tmp_path / f"lab_{outage}.xdf")
            else:
                numbers = [int(line) for line in
                           (tmp_path / f"pylsl_{outage}.txt").read_text().split()]
            rows.append((outage, kind, gaps_in(numbers), caught_up[(outage, kind)]))
    print("\n| outage | consumer | frames expected (1 to its last) | received | missing | "
          "caught up after the link returned | recordings |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for outage, kind, numbers, delay in rows:
        print(f"| {outage} s | {kind} | {numbers['last'] - numbers['first'] + 1} | "
              f"{numbers['received']} | {numbers['missing']} | {delay:.1f} s | "
              f"{len(recordings)} |")
    print(f"recording stopped {stop_seconds:.1f} s after the pylsl consumers were killed")

    lines = trail(outage_host, mark)
    story = format_log(host_log(outage_host)[mark:])
    for outage, kind, numbers, _ in rows:
        # From the recording's first frame, past the last outage, with nothing missing.
        assert numbers["first"] == 1 and numbers["missing"] == 0, (outage, kind, numbers)
        assert numbers["last"] > max(OUTAGES) * 20, (outage, kind, numbers)
    assert len(recordings) == 1, recordings
    assert lines[0] == f"{TRAIL}starting the recording for {label}: a consumer connected", story
    assert lines[-1] == stop, story
    unreachable = (f"{TRAIL}a consumer of {label} has been unreachable for 45 s; its connection "
                   "is kept and its samples wait for it")
    back = f"{TRAIL}a consumer of {label} is reachable again after "
    # The 60 s and 300 s outages, two recorders each; the shorter ones go unreported.
    assert lines.count(unreachable) == 4, story
    assert len([line for line in lines if line.startswith(back)]) == 4, story
    assert len(lines) == 10, story
    assert stop_seconds < 5.0

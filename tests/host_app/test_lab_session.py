"""Kelvane through a lab session in the real host: automatic start that neither storms nor
fights, a stream that survives settings changes, frame numbers only for frames the file holds,
and names a recorder could not use refused with a reason.

One host serves the module (the storm test has its own, since the host leaves an error dialog
open for each refused start); the last test shuts it down and reads its log.
"""

import contextlib
import os
import re
import threading
import time

import numpy as np
import pylsl
import pytest
from PIL import Image

from kelvane_host.harness import (
    add_kelvane_input, count_video_frames, extract_video_frame, find_in_order, format_log,
    host_error, host_log, host_pid, log_mark, lsl_consumer, pull_samples, request, resolve_streams,
    start_recording, start_session, stop_recording, stop_session, wait_for_log,
    wait_for_record_state,
)
from lab_hosts import kept_host, request_status
from test_overlay import DEFAULT_FONT_SIZE, expected_layout, overlay_font, read_line

# Software rendering makes the host slow to start and stop a recording.
RECORD_TIMEOUT = 60.0
BAD_PATH_ERROR = "Recording stopped because of bad output path"
RECORDING_START = "==== Recording Start"


@pytest.fixture(scope="module")
def lab_host(build_dir, request):
    with kept_host(build_dir, request, request.module.__name__, stop=stop_recording) as session:
        yield session


def add_linked_source(host, name, settings):
    """Adds a linked Kelvane input under the source id "lab-<name>"; returns its stream."""
    source_id = f"lab-{name}"
    add_kelvane_input(host, name, {"link": True, "id": source_id, **settings})
    streams = resolve_streams("source_id", source_id)
    assert len(streams) == 1, streams
    return streams[0]


@pytest.fixture
def add_source(lab_host):
    """add_linked_source on the module's host; the inputs are removed after the test."""
    added = []

    def add(name, settings):
        added.append(name)
        return add_linked_source(lab_host, name, settings)

    yield add
    for name in added:
        with contextlib.suppress(host_error):
            request(lab_host, "RemoveInput", {"inputName": name})


def count_lines(host, text, since):
    return sum(text in entry.text for entry in host_log(host)[since:])


def open_descriptors(host):
    return len(os.listdir(f"/proc/{host_pid(host)}/fd"))


def test_a_failing_automatic_start_is_asked_for_once_per_consumer_arrival(build_dir):
    """Without its recordings folder the host refuses every start, with an error dialog each;
    every consumer arrival makes one request, not one per frame."""
    session = start_session(build_dir, name="lab_session_storm", lsl_config=os.environ["LSLAPICFG"])
    try:
        session.recordings_dir.rmdir()
        info = add_linked_source(session, "storm", {"autostart": True})
        mark = log_mark(session)
        for arrival in (1, 2):
            with lsl_consumer(info):
                wait_for_log(session, BAD_PATH_ERROR, since=mark)
                time.sleep(2.0)
            assert count_lines(session, BAD_PATH_ERROR, mark) == arrival, format_log(
                host_log(session)[mark:]
            )
            # The consumer's leaving reaches the outlet within a few frames.
            time.sleep(1.0)
        assert not request_status(session)["outputActive"]
    finally:
        with contextlib.suppress(host_error):
            request(session, "RemoveInput", {"inputName": "storm"})
        stop_session(session)


def test_two_autostart_sources_make_one_recording(lab_host, add_source):
    """A consumer on one of two linked "autostart" sources: the other, without consumers, must
    not stop the recording the first started; it ends when the consumer leaves."""
    first = add_source("first", {"autostart": True})
    add_source("second", {"autostart": True})
    files_before = set(lab_host.recordings_dir.iterdir())
    mark = log_mark(lab_host)
    with lsl_consumer(first):
        wait_for_record_state(lab_host, True, timeout=RECORD_TIMEOUT)
        time.sleep(3.0)
        assert request_status(lab_host)["outputActive"]
    wait_for_record_state(lab_host, False, timeout=RECORD_TIMEOUT)
    time.sleep(1.0)
    assert not request_status(lab_host)["outputActive"]
    assert len(set(lab_host.recordings_dir.iterdir()) - files_before) == 1
    assert count_lines(lab_host, RECORDING_START, mark) == 1


def test_colour_changes_while_linked_keep_the_outlet_and_the_descriptors(lab_host, add_source):
    """100 colour changes while a recorder's stream list resolves the stream and reads its info:
    the outlet is never replaced (its uid stays), the log shows no new outlet, and the host
    keeps no descriptors of replaced outlets (liblsl 1.17.7 keeps three of each)."""
    info = add_source("colours", {"showframe": True})
    uid = info.uid()
    descriptors = open_descriptors(lab_host)
    mark = log_mark(lab_host)

    stop = threading.Event()
    seen = []

    def list_streams():
        while not stop.is_set():
            for found in pylsl.resolve_byprop("source_id", "lab-colours", timeout=1.0):
                seen.append(pylsl.StreamInlet(found).info(timeout=5.0).uid())

    reader = threading.Thread(target=list_streams)
    reader.start()
    try:
        for change in range(100):
            request(
                lab_host,
                "SetInputSettings",
                {"inputName": "colours", "inputSettings": {"color": 0xFF000000 + change * 997}},
            )
            time.sleep(1 / 30)
    finally:
        stop.set()
        reader.join()
    time.sleep(1.0)

    assert seen and set(seen) == {uid}
    # Sources of earlier tests may still be going; only a creation would be this one's.
    created = [e for e in host_log(lab_host)[mark:] if e.text.startswith("Creating LSL outlet")]
    assert created == [], format_log(created)
    assert [stream.uid() for stream in resolve_streams("source_id", "lab-colours")] == [uid]
    assert open_descriptors(lab_host) - descriptors <= 5


def last_burnt_number(host, path, font):
    """The frame number the overlay burnt into the last frame of a recording."""
    last = count_video_frames(path) - 1
    picture = extract_video_frame(path, last, host.log_dir / "lab_last_frame.png")
    luma = np.asarray(Image.open(picture).convert("L"), dtype=np.float64) / 255
    line = read_line(luma, font, expected_layout(font, ["Frame: 0"]).baselines[0])
    match = re.fullmatch(r"Frame: (\d+)", line)
    assert match, f"the last frame of {path} reads {line!r}"
    return int(match.group(1))


def test_no_stream_number_after_the_files_last_frame(lab_host, add_source, build_cache):
    """The overlay burns each frame's number into the frame, so the file's last frame shows the
    highest number the file holds, whatever frames the host dropped on the way. After the stop
    the host still reports the recording active while it drains; no sample may number a frame
    beyond that last one."""
    font = overlay_font(build_cache["KELVANE_FONT_PATH"], DEFAULT_FONT_SIZE)
    info = add_source("frames", {"showframe": True})
    with lsl_consumer(info) as inlet:
        start_recording(lab_host)
        during, _ = pull_samples(inlet, 2.5)
        path = stop_recording(lab_host)
        after, _ = pull_samples(inlet, 1.0)
    numbers = [int(sample[1]) for sample in during + after]
    assert after and int(after[-1][1]) == 0
    last_in_file = last_burnt_number(lab_host, path, font)
    assert last_in_file > 30, path
    print(f"highest number in the stream {max(numbers)}, in the file {last_in_file}")
    assert max(numbers) <= last_in_file


def test_names_a_recorder_cannot_use_are_refused_with_the_reason(lab_host, add_source):
    cases = [
        ("OBS\x01frames", "contains the control character 0x01 at byte 3"),
        ("OBS\nframes", "contains the control character 0x0A at byte 3"),
        ("    ", "is only white space"),
        ("n" * 100000, "more than the 64000 that LSL consumers can resolve"),
    ]
    add_source("names", {})
    for name, reason in cases:
        mark = log_mark(lab_host)
        request(
            lab_host, "SetInputSettings", {"inputName": "names", "inputSettings": {"name": name}}
        )
        index = wait_for_log(lab_host, reason, since=mark)
        assert host_log(lab_host)[index].level == "warning", reason
    assert resolve_streams("source_id", "lab-names", timeout=2.0) == []


def test_the_host_shuts_down_cleanly_after_the_lab_session(lab_host):
    assert stop_session(lab_host) == 0
    assert not lab_host.host_killed
    log = host_log(lab_host)
    find_in_order(log, ["==== Shutting down", "Number of memory leaks: 0"])

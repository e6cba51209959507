"""Kelvane's LSL stream in the real host, seen by a consumer on this machine: published with the
host's frame rate when linked, counting recorded frames, starting and stopping the recording by
itself as consumers come and go, gone again when unlinked.

One host serves the whole module; each test first sets the settings it needs, and the last one
shuts the host down and reads its log.
"""

import contextlib
import os
import pathlib
import re
import statistics
import time

import pylsl
import pytest

from kelvane_host.harness import (
    add_kelvane_input, find_in_order, format_log, host_error, host_log, host_pid, host_profile,
    log_mark, lsl_consumer, pull_samples, request, resolve_streams, start_session, start_recording,
    stop_recording, stop_session, stream_description, wait_for_log, wait_for_record_state,
)

SOURCE_NAME = "Kelvane"
STREAM_TYPE = "OBS frame numbers"
# A frame rate with a fraction: a nominal rate taken from anywhere but the host's video output
# (a rounded or fixed value) cannot match it by chance.
PROFILE = host_profile(fps="29.97")
CHANNEL_ROWS = [
    [("label", "frame_time"), ("unit", "seconds"), ("type", "timestamp")],
    [("label", "frame_num"), ("unit", "count"), ("type", "frameID")],
    [("label", "frame_dtime"), ("unit", "seconds"), ("type", "time_diff")],
]
# Software rendering makes the host slow to start and stop a recording.
RECORD_TIMEOUT = 60.0
# liblsl inside the host logs through its own logger, straight to the host's output.
LIBLSL_PROBLEM = re.compile(r"\s(ERR|WARN|FATL)\|\s")
# "link" toggles, and the descriptors the host may gain meanwhile for reasons of its own; a liblsl
# that keeps 3 descriptors per destroyed outlet gains 300.
TOGGLES = 100
DESCRIPTOR_SLACK = 8
# Expected in a network namespace with loopback only: liblsl then finds no network interface.
LIBLSL_NO_INTERFACE = "No local network interface addresses found"


@pytest.fixture(scope="module")
def lsl_host(build_dir, request):
    """The host with one Kelvane source (default settings) in its scene, for the whole module."""
    failed_before = request.session.testsfailed
    session = start_session(
        build_dir,
        name=request.module.__name__,
        profile=PROFILE,
        lsl_config=os.environ["LSLAPICFG"],
    )
    try:
        create_source(session)
        yield session
    finally:
        # The host asks for confirmation before it quits while recording.
        with contextlib.suppress(host_error):
            ensure_not_recording(session)
        stop_session(session)
        if request.session.testsfailed > failed_before:
            print(f"host output: {session.host_output_path}")
            print(f"host exit code: {session.host_exit_code}, killed: {session.host_killed}")


def create_source(session):
    mark = log_mark(session)
    add_kelvane_input(session, SOURCE_NAME)
    wait_for_log(session, "no LSL outlet to stop", since=mark)


def ensure_not_recording(session):
    if request(session, "GetRecordStatus")["outputActive"]:
        stop_recording(session)


def apply_settings(host, settings, expected_log):
    """Changes the source's settings and waits for the update's log lines, in order.

    The host applies a video source's update at its next video tick, after the request returned.
    """
    mark = log_mark(host)
    request(host, "SetInputSettings", {"inputName": SOURCE_NAME, "inputSettings": settings})
    last = expected_log[-1]
    wait_for_log(host, last[1] if isinstance(last, tuple) else last, since=mark)
    return find_in_order(host_log(host), expected_log, since=mark)


def link(host, autostart=False):
    """Links the source with a fresh outlet (no consumer is connected) and resolves its stream.

    An update while linked keeps the outlet unless name, id or frame rate changed: unlink first.
    """
    apply_settings(host, {"link": False}, [("info", "Destroying LSL outlet")])
    apply_settings(
        host,
        {"link": True, "autostart": autostart},
        [("info", "Creating LSL outlet: OBS ID1"), ("info", "Created LSL outlet")],
    )
    streams = resolve_streams("type", STREAM_TYPE)
    assert len(streams) == 1, streams
    return streams[0]


def frame_interval(host):
    video = request(host, "GetVideoSettings")
    return video["fpsDenominator"] / video["fpsNumerator"]


def frame_numbers(samples):
    numbers = [sample[1] for sample in samples]
    assert all(number == int(number) for number in numbers), numbers
    return [int(number) for number in numbers]


def split_at_counting(numbers):
    """(idle before, counted, rest) of a run of frame numbers; the counted part runs from the
    first non-zero number to the last."""
    counting = [index for index, number in enumerate(numbers) if number != 0]
    if not counting:
        return numbers, [], []
    first, last = counting[0], counting[-1]
    return numbers[:first], numbers[first : last + 1], numbers[last + 1 :]


def test_link_publishes_the_described_stream_at_the_host_frame_rate(lsl_host):
    info = link(lsl_host)
    # The host's liblsl read the machine-only configuration, as the consumer's did.
    config_line = f"Configuration loaded from {os.environ['LSLAPICFG']}"
    assert any(config_line in entry.text for entry in host_log(lsl_host))

    inlet = pylsl.StreamInlet(info)
    try:
        full = inlet.info(timeout=10.0)
    finally:
        del inlet
    video = request(lsl_host, "GetVideoSettings")
    assert (full.name(), full.type(), full.source_id()) == ("OBS", STREAM_TYPE, "ID1")
    assert full.channel_count() == 3
    assert full.channel_format() == pylsl.cf_double64
    assert video["fpsDenominator"] != 1, video  # the profile's fractional rate is in force
    assert full.nominal_srate() == pytest.approx(
        video["fpsNumerator"] / video["fpsDenominator"], rel=1e-9
    )

    description = stream_description(full)
    assert [element.tag for element in description] == [
        "channels", "synchronization", "acquisition", "video"], full.as_xml()
    # The host's fractional rate as the description writes it.
    assert description.find("video/frame_rate").text == "29.97002997", full.as_xml()
    assert description.find("synchronization/can_drop_samples").text == "true"
    channels = description[0]
    rows = [[(element.tag, element.text) for element in channel] for channel in channels]
    assert [channel.tag for channel in channels] == ["channel"] * 3, full.as_xml()
    assert rows == CHANNEL_ROWS
    assert all(len(element) == 0 for channel in channels for element in channel)


def test_frame_numbers_count_the_recorded_frames_only(lsl_host):
    ensure_not_recording(lsl_host)
    info = link(lsl_host)
    interval = frame_interval(lsl_host)

    with lsl_consumer(info) as inlet:
        idle, idle_stamps = pull_samples(inlet, 1.0)
        start_recording(lsl_host)
        recorded, recorded_stamps = pull_samples(inlet, 2.5)
        stop_recording(lsl_host)
        after, after_stamps = pull_samples(inlet, 1.0)
        # One reading of both clocks, to put the samples' liblsl time stamps on the wall clock.
        wall_offset = time.time() - pylsl.local_clock()
    del inlet

    assert idle and frame_numbers(idle) == [0] * len(idle)
    numbers = frame_numbers(idle + recorded + after)
    _, counted, rest = split_at_counting(numbers)
    assert counted == list(range(1, len(counted) + 1)), numbers
    # More than a second of the recording was seen, and its end.
    assert len(counted) > 1.0 / interval, numbers
    assert len(rest) >= 5 and set(rest) == {0}, numbers

    samples = idle + recorded + after
    stamps = idle_stamps + recorded_stamps + after_stamps
    frame_times = [sample[0] for sample in samples]
    assert all(abs(t * 1000 - round(t * 1000)) < 1e-3 for t in frame_times), frame_times[:10]
    assert frame_times == sorted(frame_times)
    # Each frame time is read just before its sample is pushed and stamped.
    late = [
        (t, stamp + wall_offset)
        for t, stamp in zip(frame_times, stamps)
        if abs(t - (stamp + wall_offset)) > 0.1
    ]
    assert late == []

    intervals = [sample[2] for sample in samples]
    assert all(0 < value < 1.0 for value in intervals), intervals
    assert statistics.median(intervals) == pytest.approx(interval, rel=1e-3)


def test_autostart_records_while_a_consumer_is_connected(lsl_host):
    ensure_not_recording(lsl_host)
    info = link(lsl_host, autostart=True)
    try:
        # No consumer yet: nothing to start.
        time.sleep(1.0)
        assert not request(lsl_host, "GetRecordStatus")["outputActive"]

        with lsl_consumer(info) as inlet:
            wait_for_record_state(lsl_host, True, timeout=RECORD_TIMEOUT)
            samples, _ = pull_samples(inlet, 1.0)
        del inlet
        # The consumer left: the recording is stopped and stays stopped.
        wait_for_record_state(lsl_host, False, timeout=RECORD_TIMEOUT)
        time.sleep(1.0)
        assert not request(lsl_host, "GetRecordStatus")["outputActive"]

        # The tick that asked for the start still counted as idle; then the count ran from 1.
        numbers = frame_numbers(samples)
        _, counted, rest = split_at_counting(numbers)
        assert counted and counted == list(range(1, len(counted) + 1)), numbers
        assert rest == [], numbers
    finally:
        request(
            lsl_host,
            "SetInputSettings",
            {"inputName": SOURCE_NAME, "inputSettings": {"autostart": False}},
        )
        ensure_not_recording(lsl_host)


def test_unlink_removes_the_stream_even_with_a_consumer(lsl_host):
    info = link(lsl_host)
    with lsl_consumer(info):
        apply_settings(
            lsl_host,
            {"link": False},
            [("info", "Destroying LSL outlet"), ("info", "LSL outlet destroyed")],
        )
        assert resolve_streams("type", STREAM_TYPE, timeout=3.0) == []


def test_open_descriptors_stay_flat_across_link_toggles(lsl_host):
    # Every settings change while linked destroys an outlet: a liblsl that kept descriptors of
    # destroyed outlets would run a long-lived host out of them.
    descriptors = pathlib.Path(f"/proc/{host_pid(lsl_host)}/fd")

    def toggle():
        apply_settings(lsl_host, {"link": True}, ["Created LSL outlet"])
        apply_settings(lsl_host, {"link": False}, ["LSL outlet destroyed"])

    # liblsl starts its shared services with the first outlets.
    for _ in range(3):
        toggle()
    before = len(list(descriptors.iterdir()))
    for _ in range(TOGGLES):
        toggle()
    after = len(list(descriptors.iterdir()))
    assert after - before <= DESCRIPTOR_SLACK, (before, after)


def test_host_log_shows_no_problem_and_the_host_exits_cleanly(lsl_host):
    ensure_not_recording(lsl_host)
    assert stop_session(lsl_host) == 0
    assert not lsl_host.host_killed

    log = host_log(lsl_host)
    created = find_in_order(log, ["Kelvane font path: "])[0]
    problems = [
        entry
        for entry in log[created:]
        if entry.level in ("warning", "error")
        or (LIBLSL_PROBLEM.search(entry.text) and LIBLSL_NO_INTERFACE not in entry.text)
    ]
    assert problems == [], format_log(problems)
    find_in_order(
        log,
        ["==== Shutting down", "Destroying LSL outlet", "Number of memory leaks: 0"],
        since=created,
    )

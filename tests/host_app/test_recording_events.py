"""The lab's own tools on a LabRecorder file of the real host: the recording events stream over
two recordings and a pause, pyxdf's default load leaving the frame stream's stamps alone (also
after ticks the host missed), and kelvane-align choosing each video's run by the events."""

import csv
import json
import os
import pathlib
import re
import struct
import subprocess
import time

import numpy as np
import pytest
import pyxdf

import align_matrix_cases as cases_table
from kelvane_host.harness import (
    add_kelvane_input, host_profile, request, running_host, start_recording, stop_recording,
)

SOURCE_ID = "lab-events"
EVENTS_ID = SOURCE_ID + "-events"


# ---------------------------------------------------------------------------------------------
# XDF chunks, to make from a recorded file the one a lagging host would have left


def read_varlen(data, at):
    width = data[at]
    value = int.from_bytes(data[at + 1 : at + 1 + width], "little")
    return value, at + 1 + width


def varlen(value):
    if value < 256:
        return struct.pack("<BB", 1, value)
    if value < 2**32:
        return struct.pack("<BI", 4, value)
    return struct.pack("<BQ", 8, value)


def chunks(data):
    at = 4
    while at < len(data):
        length, at = read_varlen(data, at)
        yield struct.unpack_from("<H", data, at)[0], data[at + 2 : at + length]
        at += length


def chunk(tag, content):
    return varlen(len(content) + 2) + struct.pack("<H", tag) + content


def stream_ids(data):
    """Stream id of each source id in the file."""
    ids = {}
    for tag, content in chunks(data):
        if tag == 2:
            found = re.search(rb"<source_id>([^<]*)</source_id>", content[4:])
            ids[found.group(1).decode()] = struct.unpack_from("<I", content)[0]
    return ids


def rewritten(data, stream_id, drop=range(0), header=lambda xml: xml):
    """The file with the stream's samples of those indices left out (ticks the host missed) and
    its header passed through `header`."""
    out = [data[:4]]
    index = 0
    for tag, content in chunks(data):
        owner = struct.unpack_from("<I", content)[0] if tag in (2, 3, 4, 6) else None
        if owner == stream_id and tag == 2:
            content = content[:4] + header(content[4:].decode()).encode()
        elif owner == stream_id and tag == 3:
            count, at = read_varlen(content, 4)
            kept = []
            for _ in range(count):
                start = at
                at += 1 + content[at] + 3 * 8
                if index not in drop:
                    kept.append(content[start:at])
                index += 1
            content = content[:4] + varlen(len(kept)) + b"".join(kept)
        out.append(chunk(tag, content))
    return b"".join(out)


def frame_stamps(path, dejitter):
    streams, _ = pyxdf.load_xdf(str(path), dejitter_timestamps=dejitter,
                                select_streams=[{"source_id": SOURCE_ID}])
    return np.asarray(streams[0]["time_stamps"])


def largest_move(path):
    """The most pyxdf's default load moves a stamp of the frame stream, in seconds."""
    return float(np.max(np.abs(frame_stamps(path, True) - frame_stamps(path, False))))


# ---------------------------------------------------------------------------------------------
# The recording


@pytest.fixture(scope="module")
def lab_recording(build_dir, tmp_path_factory):
    """Two recordings of the real host, the first paused once, recorded by LabRecorderCLI with
    the frame stream and the events stream: (xdf path, [video paths as the host wrote them],
    [copies of the videos beside the XDF])."""
    out_dir = tmp_path_factory.mktemp("recording-events")
    lsl_config = cases_table.write_link_scope_config(out_dir / "lsl_api.cfg")
    cases_table.enable_loopback_multicast()
    xdf_path = out_dir / "session.xdf"
    videos = []
    # Pausing needs a recording quality of its own (not "same as stream").
    profile = host_profile(rec_quality="Small")
    with running_host(build_dir, name="recording-events", profile=profile,
                      lsl_config=lsl_config) as host:
        add_kelvane_input(host, "Kelvane events", {
            "link": True, "id": SOURCE_ID, "name": "Lab events", "events": True,
            "showframe": True, "fontsize": 30,
        })
        queries = [f'source_id="{SOURCE_ID}"', f'source_id="{EVENTS_ID}"']
        with cases_table.labrecorder(xdf_path, SOURCE_ID, lsl_config,
                                     out_dir / "labrecorder.log", queries=queries):
            time.sleep(1.0)
            start_recording(host)
            time.sleep(2.0)
            request(host, "PauseRecord")
            time.sleep(1.0)
            request(host, "ResumeRecord")
            time.sleep(1.5)
            videos.append(stop_recording(host))
            time.sleep(1.0)
            start_recording(host)
            time.sleep(2.0)
            videos.append(stop_recording(host))
            time.sleep(1.0)
    # The host's home is wiped by the next host; the lab keeps its files beside the XDF.
    kept = []
    for video in videos:
        kept.append(out_dir / video.name)
        kept[-1].write_bytes(video.read_bytes())
    return xdf_path, videos, kept


def test_labrecorder_stores_the_events_of_two_recordings_and_a_pause(lab_recording):
    xdf_path, videos, _ = lab_recording
    streams, _ = pyxdf.load_xdf(str(xdf_path))
    by_id = {stream["info"]["source_id"][0]: stream for stream in streams}
    events_stream = by_id[EVENTS_ID]
    info = events_stream["info"]
    assert info["type"] == ["Markers"]
    assert info["name"] == ["Lab events-events"]
    assert info["channel_format"] == ["string"]
    assert float(info["nominal_srate"][0]) == 0.0
    events = [json.loads(sample[0]) for sample in events_stream["time_series"]]
    for stamp, event in zip(events_stream["time_stamps"], events):
        print(f"event at {stamp:.4f}: {json.dumps(event)}")
    assert [e["event"] for e in events] == [
        "started", "paused", "resumed", "stopped", "started", "stopped"]
    assert all(e["output"] == "recording" for e in events)
    # Each recording's events name its file, as the host reported it.
    assert {e["path"] for e in events[:4]} == {str(videos[0])}
    assert {e["path"] for e in events[4:]} == {str(videos[1])}

    # The frame stream describes itself and its video as the host runs it.
    desc = by_id[SOURCE_ID]["info"]["desc"][0]
    assert desc["synchronization"][0]["can_drop_samples"] == ["true"]
    acquisition = desc["acquisition"][0]
    assert acquisition["manufacturer"] == ["Kelvane"]
    assert re.fullmatch(r"\d+\.\d+\.\d+.*", acquisition["host_version"][0])
    video = desc["video"][0]
    assert (video["canvas_width"], video["canvas_height"]) == (["320"], ["240"])
    assert video["frame_rate"] == ["30"] and video["counted_output"] == ["recording"]
    assert [c["unit"] for c in desc["channels"][0]["channel"]] == [
        ["seconds"], ["count"], ["seconds"]]

    # The frame numbers are the counter's: a stop names the run's last number, a pause and its
    # resume the number held in between.
    frames = by_id[SOURCE_ID]
    numbers = frames["time_series"][:, 1]
    stamps = frames["time_stamps"]
    runs = np.split(numbers, np.where(np.diff((numbers > 0).astype(int)) != 0)[0] + 1)
    counted = [run for run in runs if run[0] > 0]
    assert [e["frame"] for e in events if e["event"] == "started"] == [1, 1]
    assert [e["frame"] for e in events if e["event"] == "stopped"] == [
        int(run.max()) for run in counted]
    held = numbers[1:][np.diff(numbers) == 0]
    held = held[held > 0]
    assert events[1]["frame"] == events[2]["frame"] == int(held[0])
    # Stamped on the recorder's clock between the samples around them.
    event_stamps = events_stream["time_stamps"]
    assert np.all(np.diff(event_stamps) > 0)
    first_counted = stamps[np.argmax(numbers == 1)]
    assert abs(event_stamps[0] - first_counted) < 0.5


def test_pyxdf_default_load_leaves_the_frame_stamps_alone_also_after_missed_ticks(
        lab_recording, tmp_path):
    xdf_path, _, _ = lab_recording
    data = xdf_path.read_bytes()
    frame_id = stream_ids(data)[SOURCE_ID]
    # Ten ticks the host missed in the middle of the first recording (333 ms at 30 fps).
    lagged = tmp_path / "lagged.xdf"
    lagged.write_bytes(rewritten(data, frame_id, drop=range(60, 70)))
    # The same file as a stream that does not say it may drop samples would have left it.
    undeclared = tmp_path / "undeclared.xdf"
    undeclared.write_bytes(rewritten(
        data, frame_id, drop=range(60, 70),
        header=lambda xml: re.sub(r"<synchronization>.*?</synchronization>", "", xml, flags=re.S)))

    moves = {path.name: largest_move(path) for path in (xdf_path, lagged, undeclared)}
    print("largest stamp move of pyxdf's default load (s):", moves)
    assert moves["session.xdf"] <= 1e-6
    assert moves["lagged.xdf"] <= 1e-6
    # Without the declaration the default load fits a line through the gap and moves stamps.
    assert moves["undeclared.xdf"] > 1e-3


# ---------------------------------------------------------------------------------------------
# kelvane-align on that file


def run_align(build_dir, *arguments, environment=None):
    tool = pathlib.Path(build_dir).resolve() / "align" / "kelvane-align"
    return subprocess.run([str(tool), *map(str, arguments), "--font-size", "30", "-q"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300, check=False, env=dict(os.environ, **(environment or {})))


def csv_runs(path):
    """The runs of the CSV's rows that have an LSL time, and how many rows it has."""
    with open(path, newline="") as table:
        rows = list(csv.DictReader(table))
    return {row["run"] for row in rows if row["lsl_time"]}, len(rows)


def test_kelvane_align_lines_up_every_recording_the_events_name(build_dir, lab_recording):
    xdf_path, _, kept = lab_recording
    result = run_align(build_dir, xdf_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "aligned 2 of the 2 recordings the events name" in result.stdout, result.stdout
    for run, video in enumerate(kept, 1):
        runs, rows = csv_runs(xdf_path.parent / f"{video.stem}.align.csv")
        assert rows > 30
        assert runs == {str(run)}, result.stdout


def test_the_events_tell_a_renamed_file_and_a_host_in_another_time_zone(
        build_dir, lab_recording, tmp_path):
    xdf_path, _, kept = lab_recording
    # Renamed (and copied: a new modification time): the frame count tells the recording.
    renamed = tmp_path / "participant 7.mkv"
    renamed.write_bytes(kept[1].read_bytes())
    result = run_align(build_dir, renamed, xdf_path, "-o", tmp_path / "renamed.csv")
    assert result.returncode == 0, result.stdout + result.stderr
    assert re.search(r"run: +2 of 2 \(by the recording events \(a renamed file", result.stdout), \
        result.stdout
    assert csv_runs(tmp_path / "renamed.csv")[0] == {"2"}
    # The host's default file name tells local time; here it is read 14 hours east of the host.
    result = run_align(build_dir, kept[0], xdf_path, "-o", tmp_path / "east.csv",
                       environment={"TZ": "Pacific/Kiritimati"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert re.search(r"run: +1 of 2 \(by the recording events \(the start names", result.stdout), \
        result.stdout
    assert csv_runs(tmp_path / "east.csv")[0] == {"1"}

"""kelvane-align on real recordings: the host records with the overlay on while a consumer on
this machine captures the frame-number stream; the capture is saved as XDF and the tool must
read the number of every file frame and join it to its sample, with gaps that match what the
host itself reports as skipped.
"""

import csv
import subprocess
import time

import pylsl
import pytest

from kelvane_host.harness import (
    add_kelvane_input, count_video_frames, host_error, host_profile, lsl_consumer, pull_samples,
    request, resolve_streams, start_recording, stop_recording,
)
from kelvane_host.xdf_writer import xdf_bytes
from lab_hosts import kept_host

# The host pauses a recording only with a recording quality of its own (software x264 here).
PROFILE = host_profile(fps=30, rec_quality="Small")
TOOL = "kelvane/bin/kelvane-align"
TOOL_TIMEOUT = 120.0


def scene_item_transform(x, y, scale):
    return {"positionX": x, "positionY": y, "scaleX": scale, "scaleY": scale}


# Each recording: overlay settings, where the source sits, where it moves halfway (or None),
# whether the recording is paused halfway, and the font size the tool is told.
RECORDINGS = [
    pytest.param({"fontsize": 30, "outline": False, "shadow": False},
                 (0, 0, 1.0), None, True, "30", id="size-30-plain-paused"),
    pytest.param({"fontsize": 20, "outline": True, "shadow": True},
                 (40, 30, 1.5), (130, 160, 0.8), False, "auto",
                 id="size-20-outlined-moved-scaled-size-found"),
]


@pytest.fixture(scope="module")
def align_host(build_dir, request):
    with kept_host(build_dir, request, request.module.__name__, stop=stop_recording,
                   profile=PROFILE) as session:
        yield session


def skipped_frames(host):
    stats = request(host, "GetStats")
    return stats["renderSkippedFrames"], stats["outputSkippedFrames"]


def set_paused(host, paused):
    request(host, "PauseRecord" if paused else "ResumeRecord")
    deadline = time.monotonic() + 30
    while request(host, "GetRecordStatus")["outputPaused"] != paused:
        if time.monotonic() > deadline:
            raise host_error(f"recording not {'paused' if paused else 'resumed'}")
        time.sleep(0.05)


def record_with_capture(host, source_id, item_id, move, pause):
    """Records about three seconds while an inlet captures the stream; returns the file, the
    capture as XDF bytes and the host's skipped-frame counts during the recording."""
    info = resolve_streams("source_id", source_id)[0]
    with lsl_consumer(info) as inlet:
        offsets = [(pylsl.local_clock(), inlet.time_correction())]
        render_before, output_before = skipped_frames(host)
        start_recording(host)
        time.sleep(1.5)
        if pause:
            set_paused(host, True)
            time.sleep(1.0)
            set_paused(host, False)
        if move:
            request(host, "SetSceneItemTransform",
                    {"sceneName": "Scene", "sceneItemId": item_id,
                     "sceneItemTransform": scene_item_transform(*move)})
        time.sleep(1.5)
        path = stop_recording(host)
        render_after, output_after = skipped_frames(host)
        samples, stamps = pull_samples(inlet, 0.5)
        offsets.append((pylsl.local_clock(), inlet.time_correction()))
        header = inlet.info().as_xml()
    xdf = xdf_bytes(1, header, samples, stamps, offsets)
    return path, xdf, samples, render_after - render_before, output_after - output_before


def run_tool(host, video, xdf_path, csv_path, font_size):
    tool = host.plugin_prefix / TOOL
    assert tool.is_file(), f"the install put no {TOOL} into {host.plugin_prefix}"
    return subprocess.run(
        [str(tool), str(video), str(xdf_path), "-o", str(csv_path), "--font-size",
         str(font_size)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=TOOL_TIMEOUT,
        check=False,
    )


def summary_values(text):
    values = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        values[key.strip()] = value.strip()
    return values


@pytest.mark.parametrize("overlay, place, move, pause, tool_size", RECORDINGS)
def test_every_frame_is_read_and_joined(align_host, tmp_path, overlay, place, move, pause,
                                        tool_size):
    source_id = f"align-{overlay['fontsize']}"
    name = f"Kelvane {source_id}"
    settings = {"showframe": True, "link": True, "id": source_id, **overlay}
    item_id = add_kelvane_input(align_host, name, settings)
    try:
        request(align_host, "SetSceneItemTransform",
                {"sceneName": "Scene", "sceneItemId": item_id,
                 "sceneItemTransform": scene_item_transform(*place)})
        video, xdf, samples, render_skipped, output_skipped = record_with_capture(
            align_host, source_id, item_id, move, pause)
    finally:
        request(align_host, "RemoveInput", {"inputName": name})

    xdf_path = tmp_path / "capture.xdf"
    xdf_path.write_bytes(xdf)
    csv_path = tmp_path / "frames.csv"
    result = run_tool(align_host, video, xdf_path, csv_path, tool_size)
    report = f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    assert result.returncode == 0, report
    summary = summary_values(result.stdout)

    with csv_path.open() as handle:
        rows = list(csv.DictReader(handle))
    assert len(rows) == count_video_frames(video), report
    unread = [row for row in rows if row["frame_number"] == ""]
    assert not unread, f"{len(unread)} frames unread, first {unread[0]}\n{report}"
    # The host may write a frame or two after its end-of-recording announcement reset the
    # counter: those show 0 and belong to no sample; nowhere else may a 0 appear.
    while rows and rows[-1]["frame_number"] == "0" and "idle" in rows[-1]["flags"]:
        rows.pop()
    assert len(rows) >= 60, report
    unjoined = [row for row in rows if row["lsl_time"] == ""]
    assert not unjoined, f"{len(unjoined)} frames not joined, first {unjoined[0]}\n{report}"

    numbers = [int(row["frame_number"]) for row in rows]
    assert numbers == sorted(numbers), "numbers out of order: a misread or a reordered file"
    # The first sample of each number is the one joined; its time stamps only grow.
    lsl_times = [float(row["lsl_time"]) for row in rows]
    assert lsl_times == sorted(lsl_times)

    # Between two file frames the number must advance as the presentation time does, unless the
    # host reports frames it skipped (rendered but not encoded, or lagged and output twice).
    # Around a pause the host's pause flag and its encoder part by one frame: the first frame
    # of the pause is still encoded with the held number, and the first number after the pause
    # is not, which the next step makes up.
    counted = [int(sample[1]) for sample in samples if sample[1] > 0]
    held = {number for number in counted if counted.count(number) > 1}
    assert bool(held) == pause, f"numbers held by the counter: {sorted(held)}"
    assert int(summary["pauses"].split()[0]) == len(held), report
    pts = [float(row["pts"]) for row in rows]
    unexplained = []
    for i in range(1, len(rows)):
        advanced = numbers[i] - numbers[i - 1]
        elapsed = round((pts[i] - pts[i - 1]) * PROFILE.fps)
        at_pause = numbers[i - 1] in held or numbers[i] - 2 in held
        if advanced != elapsed and not at_pause:
            unexplained.append((rows[i - 1], rows[i]))
    assert len(unexplained) <= output_skipped + render_skipped, (unexplained, report)

    missing = set(range(numbers[0], numbers[-1] + 1)) - set(numbers)
    repeats = [number for index, number in enumerate(numbers[1:]) if number == numbers[index]]
    assert len(missing) == int(summary["numbers missing from file"]), report
    assert len(repeats) == int(summary["repeated numbers"]), report
    assert max(numbers) <= max(counted)

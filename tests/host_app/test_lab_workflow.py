"""The lab workflow of the README, end to end in the real host: LabRecorder records Kelvane's
frame stream beside a synthetic EEG stream while the host records, kelvane-align lines the video
up, and examples/eeg_with_video_frames.py gives every EEG sample the video frame on screen."""

import subprocess
import sys
import time

import pandas as pd

import align_matrix_cases as cases_table
from kelvane_host.harness import (
    REPO_ROOT, add_kelvane_input, running_host, start_recording, stop_recording,
)

SOURCE_ID = "lab-workflow"
EXAMPLE = REPO_ROOT / "examples" / "eeg_with_video_frames.py"
TOOL = "kelvane/bin/kelvane-align"
EEG_RATE = 250.0
RECORD_SECONDS = 3.0


def test_eeg_samples_get_the_video_frame_on_screen(build_dir, tmp_path):
    lsl_config = cases_table.write_link_scope_config(tmp_path / "lsl_api.cfg")
    cases_table.enable_loopback_multicast()
    xdf = tmp_path / "session.xdf"
    with running_host(build_dir, name="lab_workflow", lsl_config=lsl_config) as host:
        add_kelvane_input(
            host, "Kelvane", {"link": True, "id": SOURCE_ID, "showframe": True, "outline": True}
        )
        with cases_table.eeg_outlet(lsl_config):
            with cases_table.labrecorder(xdf, SOURCE_ID, lsl_config, tmp_path / "labrecorder.log"):
                time.sleep(1.0)
                start_recording(host)
                time.sleep(RECORD_SECONDS)
                video = stop_recording(host)
                time.sleep(1.0)
        tool = host.plugin_prefix / TOOL

    csv = tmp_path / "video.align.csv"
    aligned = subprocess.run(
        [str(tool), "-q", str(video), str(xdf), "-o", str(csv)],
        capture_output=True, text=True, timeout=300, check=False,
    )
    assert aligned.returncode == 0, aligned.stdout + aligned.stderr

    table_path = tmp_path / "eeg_frames.csv"
    example = subprocess.run(
        [sys.executable, str(EXAMPLE), str(xdf), str(csv), "-o", str(table_path)],
        capture_output=True, text=True, timeout=300, check=False,
    )
    assert example.returncode == 0, example.stdout + example.stderr
    print(example.stdout)

    table = pd.read_csv(table_path)
    frames = pd.read_csv(csv).dropna(subset=["lsl_time"])
    channels = [f"channel_{index + 1}" for index in range(8)]
    assert list(table.columns) == (
        ["lsl_time", *channels, "file_frame", "pts", "frame_number", "frame_lsl_time"]
    )
    # Every EEG sample of the file, in time order, about EEG_RATE per second.
    assert table["lsl_time"].is_monotonic_increasing
    seconds = table["lsl_time"].iloc[-1] - table["lsl_time"].iloc[0]
    assert abs(len(table) / seconds - EEG_RATE) < 0.05 * EEG_RATE

    during = table.dropna(subset=["file_frame"])
    # The whole recording has EEG beside it: close to RECORD_SECONDS of samples, from the file's
    # first joined frame to its last.
    assert len(during) > 0.9 * RECORD_SECONDS * EEG_RATE
    assert during["file_frame"].min() == frames["file_frame"].min()
    assert during["file_frame"].max() == frames["file_frame"].max()
    # Each sample has the last frame that began before it, and none began between the two.
    interval = frames["lsl_time"].diff().median()
    assert (during["frame_lsl_time"] <= during["lsl_time"]).all()
    assert (during["lsl_time"] - during["frame_lsl_time"] < 1.5 * interval).all()
    assert during["frame_number"].is_monotonic_increasing
    starts = frames["lsl_time"].to_numpy()
    for sample_time, frame_time in zip(during["lsl_time"], during["frame_lsl_time"]):
        assert not ((starts > frame_time) & (starts <= sample_time)).any()
    # The frame's number and presentation time are those of the align CSV's row.
    by_frame = frames.set_index("file_frame")
    for row in during.sample(n=50, random_state=1).itertuples():
        assert by_frame.loc[row.file_frame, "frame_number"] == row.frame_number
        assert by_frame.loc[row.file_frame, "pts"] == row.pts
    # Samples before the recording have no frame.
    assert table["file_frame"].isna().iloc[0]

"""EEG samples with the video frame that was on screen at each: a LabRecorder file (XDF) of an EEG
stream and Kelvane's frame stream, and kelvane-align's CSV of the recording made meanwhile.

    python examples/eeg_with_video_frames.py SESSION.xdf VIDEO.align.csv [-o EEG_FRAMES.csv]

Loads the XDF file with pyxdf as labs do (its default load: clock offsets applied, jitter
removed), takes the EEG stream's samples with their LSL time stamps, and gives each the last video
frame whose LSL time (kelvane-align's `lsl_time`) is not after it (pandas.merge_asof). A sample
more than one and a half frame intervals after the last frame, or before the first, gets none.

Columns of the result: `lsl_time` (s, the recorder's LSL clock), one column per EEG channel (in the
stream's unit), `file_frame` (index of the frame in the video file, from 0), `pts` (s, the frame's
presentation time in the file), `frame_number` (Kelvane's count, from 1 per recording),
`frame_lsl_time` (s, LSL time of that frame). Prints how many samples got a frame.
"""

import argparse
import sys

import pandas as pd
import pyxdf


def eeg_samples(xdf_path, stream_type="EEG"):
    streams, _ = pyxdf.load_xdf(str(xdf_path))
    for stream in streams:
        if stream["info"]["type"][0] == stream_type:
            break
    else:
        raise SystemExit(f"{xdf_path}: no stream of type {stream_type}")
    labels = channel_labels(stream)
    samples = pd.DataFrame(stream["time_series"], columns=labels)
    samples.insert(0, "lsl_time", stream["time_stamps"])
    return samples


def channel_labels(stream):
    count = int(stream["info"]["channel_count"][0])
    try:
        channels = stream["info"]["desc"][0]["channels"][0]["channel"]
        labels = [channel["label"][0] for channel in channels]
        if len(labels) == count:
            return labels
    except (IndexError, KeyError, TypeError):
        pass
    return [f"channel_{index + 1}" for index in range(count)]


def video_frames(csv_path):
    frames = pd.read_csv(csv_path)
    # Frames kelvane-align could not join (unreadable, doubtful, unmatched, idle) have no LSL time.
    frames = frames.dropna(subset=["lsl_time"])
    frames = frames[["file_frame", "pts", "frame_number", "lsl_time"]]
    return frames.rename(columns={"lsl_time": "frame_lsl_time"}).sort_values("frame_lsl_time")


def eeg_with_frames(samples, frames):
    interval = frames["frame_lsl_time"].diff().median()
    merged = pd.merge_asof(
        samples.sort_values("lsl_time"),
        frames,
        left_on="lsl_time",
        right_on="frame_lsl_time",
        direction="backward",
        tolerance=1.5 * interval,
    )
    merged["file_frame"] = merged["file_frame"].astype("Int64")
    merged["frame_number"] = merged["frame_number"].astype("Int64")
    return merged


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("xdf", help="LabRecorder's file with the EEG and the frame stream")
    parser.add_argument("csv", help="kelvane-align's CSV of the video")
    parser.add_argument("-o", "--output", help="write the table as CSV to this file")
    parser.add_argument("--eeg-type", default="EEG", help="the EEG stream's type (default EEG)")
    arguments = parser.parse_args()

    table = eeg_with_frames(eeg_samples(arguments.xdf, arguments.eeg_type),
                            video_frames(arguments.csv))
    with_frame = table["file_frame"].notna()
    print(f"{len(table)} EEG samples, {int(with_frame.sum())} of them while the video ran, "
          f"frames {table['file_frame'].min()} to {table['file_frame'].max()} of the file")
    print(table[with_frame].head(5).to_string(index=False))
    if arguments.output:
        table.to_csv(arguments.output, index=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())

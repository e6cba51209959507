"""kelvane-align on inputs it cannot use: each gives a message naming the problem and its exit
status, never a crash. Videos are made here with ffmpeg; XDF files with the tests' XDF writer.

usage: bad_input_test.py <kelvane-align>
"""

import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "host_app"))
from xdf_writer import xdf_bytes  # noqa: E402

HEADER = (
    '<?xml version="1.0"?><info><name>OBS</name><type>{type}</type>'
    "<channel_count>3</channel_count><channel_format>double64</channel_format>"
    "<source_id>ID1</source_id><nominal_srate>30</nominal_srate></info>"
)
NOTHING_MATCHED = 1
BAD_INPUT = 2


def make_inputs(folder):
    for name in ("plain.mkv", "plain.mp4"):
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
             "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", str(folder / name)],
            check=True,
        )
        whole = (folder / name).read_bytes()
        (folder / f"cut{pathlib.Path(name).suffix}").write_bytes(whole[: len(whole) // 2])
    (folder / "text.mkv").write_text("not a video\n")
    rows = [[1.7e9 + i / 30, i, 1 / 30] for i in range(1, 61)]
    stamps = [100 + i / 30 for i in range(60)]
    frames = xdf_bytes(1, HEADER.format(type="OBS frame numbers"), rows, stamps)
    (folder / "frames.xdf").write_bytes(frames)
    (folder / "cut.xdf").write_bytes(frames[:-300])
    (folder / "eeg.xdf").write_bytes(xdf_bytes(1, HEADER.format(type="EEG"), rows, stamps))


# (video, XDF, exit status, part of the message)
CASES = [
    ("text.mkv", "frames.xdf", BAD_INPUT, "text.mkv: not a readable video file"),
    ("missing.mkv", "frames.xdf", BAD_INPUT, "missing.mkv: not a readable video file"),
    ("plain.mkv", "frames.xdf", NOTHING_MATCHED, 'no frame shows a readable "Frame: " line'),
    ("cut.mkv", "frames.xdf", BAD_INPUT, "cut.mkv: the video is damaged or cut short"),
    ("cut.mp4", "frames.xdf", BAD_INPUT, "cut.mp4: not a readable video file"),
    ("plain.mkv", "eeg.xdf", BAD_INPUT, 'no stream of type "OBS frame numbers"'),
    ("plain.mkv", "cut.xdf", BAD_INPUT, "cut.xdf: the XDF file is truncated"),
    ("plain.mkv", "plain.mp4", BAD_INPUT, 'not an XDF file (no "XDF:" at its start)'),
    ("plain.mkv", "missing.xdf", BAD_INPUT, "cannot open missing.xdf"),
]


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        folder = pathlib.Path(directory)
        make_inputs(folder)
        for video, xdf, status, message in CASES:
            result = subprocess.run(
                [tool, video, xdf, "-q", "-o", "out.csv"], cwd=folder, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True, timeout=120, check=False,
            )
            if result.returncode != status or message not in result.stderr:
                failures.append(
                    f"{video} {xdf}: exit {result.returncode} (expected {status}), stderr:\n"
                    f"{result.stderr}"
                )
        usage = subprocess.run([tool, "only-one-file"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, check=False)
        if usage.returncode != BAD_INPUT or "usage:" not in usage.stderr:
            failures.append(f"one argument: exit {usage.returncode}, stderr:\n{usage.stderr}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

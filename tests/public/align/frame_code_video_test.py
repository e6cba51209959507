"""kelvane-align on a video that shows only the frame code (no text), against an XDF that holds
two recordings: every frame is read from its code, the run is chosen by the code's run id, and
each frame is joined to its own sample. The codes are QR symbols of the code's payload made by
PyPI's zxing-cpp writer, drawn over noise and encoded with x264 by ffmpeg; the XDF is written with
the tests' XDF writer.

usage: frame_code_video_test.py <kelvane-align> [<its arguments>...]
The tool is a command: kelvane-align.exe under Wine is "run_in_wine.sh WINE PREFIX tool.exe".
"""

import csv
import pathlib
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import zxingcpp

from kelvane_host.xdf_writer import xdf_bytes

FONT = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf"
HEADER = (
    '<?xml version="1.0"?><info><name>OBS</name><type>OBS frame numbers</type>'
    "<channel_count>3</channel_count><channel_format>double64</channel_format>"
    "<source_id>ID1</source_id><nominal_srate>30</nominal_srate></info>"
)
FRAMES = 30
WIDTH, HEIGHT = 320, 240
# frame 1's time of each recording in the XDF, in milliseconds; the video shows the second.
RUN_STARTS_MS = (1798171200000, 1798171260000)
FRAME_MS = 33


def payload(number, run_id, time_ms):
    digits = f"1{number:010d}{run_id:013d}{time_ms:013d}"
    return digits + f"{zlib.crc32(digits.encode()):010d}"


def code_video(path, run_id):
    random = np.random.default_rng(7)
    frames = []
    for number in range(1, FRAMES + 1):
        picture = random.integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8)
        code = zxingcpp.create_barcode(payload(number, run_id, run_id + FRAME_MS * (number - 1)),
                                       zxingcpp.BarcodeFormat.QRCode)
        symbol = np.asarray(code.to_image(scale=3, add_quiet_zones=True))
        if symbol.ndim == 3:
            symbol = symbol[..., 0]
        left, top = 20 + number, 30
        picture[top:top + symbol.shape[0], left:left + symbol.shape[1]] = symbol
        frames.append(picture.tobytes())
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                    f"{WIDTH}x{HEIGHT}", "-r", "30", "-i", "-", "-c:v", "libx264", "-crf", "23",
                    "-pix_fmt", "yuv420p", str(path)], input=b"".join(frames), check=True)


def two_run_xdf(path):
    rows, stamps = [], []
    for run, start in enumerate(RUN_STARTS_MS):
        for number in range(1, FRAMES + 1):
            rows.append([(start + FRAME_MS * (number - 1)) / 1000.0, number, FRAME_MS / 1000.0])
            stamps.append(100.0 + 100.0 * run + (number - 1) * FRAME_MS / 1000.0)
    path.write_bytes(xdf_bytes(1, HEADER, rows, stamps, ()))


def main():
    tool = [str(pathlib.Path(part).resolve()) if pathlib.Path(part).exists() else part
            for part in sys.argv[1:]]
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        folder = pathlib.Path(directory)
        run_id = RUN_STARTS_MS[1]
        code_video(folder / "code.mkv", run_id)
        two_run_xdf(folder / "code.xdf")
        result = subprocess.run([*tool, "code.mkv", "code.xdf", "-q", "--font", FONT, "-o",
                                 "out.csv"], cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=120, check=False)
        said = result.stdout + result.stderr
        if result.returncode != 0:
            failures.append(f"exit {result.returncode}")
        if f"frame code:                  {FRAMES} frames read" not in said:
            failures.append("not every frame read from its code")
        if "by the frame code's run id" not in said:
            failures.append("the run was not chosen by the code's run id")
        rows = []
        if (folder / "out.csv").is_file():
            with (folder / "out.csv").open(newline="") as handle:
                rows = list(csv.DictReader(handle))
        numbers = [row["frame_number"] for row in rows]
        if numbers != [str(number) for number in range(1, FRAMES + 1)]:
            failures.append(f"frame numbers {numbers}")
        times = [round(float(row["frame_time"]) * 1000) if row["frame_time"] else None
                 for row in rows]
        if times != [run_id + FRAME_MS * index for index in range(FRAMES)]:
            failures.append(f"frame times {times}")
        if failures:
            failures.append(f"output:\n{said}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

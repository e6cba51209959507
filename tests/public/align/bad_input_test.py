"""kelvane-align on inputs it cannot use: each gives a message naming the problem and its exit
status, never a crash, a nan in its output or an overwritten input; and the choice of the run
a video belongs to, when the XDF holds several recordings. Videos are made here with ffmpeg
(the frame line drawn with the overlay's font); XDF files with the tests' XDF writer.

usage: bad_input_test.py [--windows] <kelvane-align> [<its arguments>...]
The tool is a command: kelvane-align.exe under Wine is "run_in_wine.sh WINE PREFIX tool.exe".
--windows leaves out the cases a Windows file system cannot hold (a colon in a file name).
"""

import hashlib
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

# Run by the machine's python3, not the work tree's .venv: the package's folder is put on the path
# (its XDF writer needs nothing beyond the standard library).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tools" / "kelvane_host"))
from kelvane_host.xdf_writer import TAG_SAMPLES, TAG_STREAM_HEADER, _chunk, xdf_bytes  # noqa: E402

FONT = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf"
HEADER = (
    '<?xml version="1.0"?><info><name>{name}</name><type>{type}</type>'
    "<channel_count>{channels}</channel_count><channel_format>double64</channel_format>"
    "<source_id>ID1</source_id><nominal_srate>30</nominal_srate></info>"
)
NOTHING_MATCHED = 1
BAD_INPUT = 2
# Wall-clock time of the second recording's number 1 in the two-recording file.
SECOND_START = 1798171241.5
NAN = float("nan")
# Letters in no one ANSI code page of Windows.
UNICODE_NAME = "Aufnahme Łódź für Jürgen.mkv"


def header(type="OBS frame numbers", name="OBS", channels=3):
    return HEADER.format(type=type, name=name, channels=channels)


def frames_xdf(numbers, start=1.7e9, stamps_from=100.0, clock_offsets=(), name="OBS",
               channels=3, stamp=None):
    rows = [[start + i / 30, n, 1 / 30] for i, n in enumerate(numbers)]
    stamps = [stamps_from + i / 30 for i in range(len(numbers))]
    if stamp is not None:
        stamps[stamp[0]] = stamp[1]
    return xdf_bytes(1, header(name=name, channels=channels), rows, stamps, clock_offsets)


def with_stream(xdf, stream_id, header_xml, rows):
    """The file with one more double64 stream, its header and one chunk of samples."""
    samples = [struct.pack("<I", stream_id), struct.pack("<BB", 1, len(rows))]
    for row in rows:
        samples.append(struct.pack(f"<Bd{len(row)}d", 8, 1.0, *row))
    return (xdf + _chunk(TAG_STREAM_HEADER, struct.pack("<I", stream_id) + header_xml.encode())
            + _chunk(TAG_SAMPLES, b"".join(samples)))


def with_events(xdf, events, source_id="ID1-events"):
    """The file with the plug-in's recording events beside its frame stream: (stamp, JSON)."""
    header_xml = (
        '<?xml version="1.0"?><info><name>OBS-events</name><type>Markers</type>'
        "<channel_count>1</channel_count><channel_format>string</channel_format>"
        f"<source_id>{source_id}</source_id><nominal_srate>0</nominal_srate></info>"
    )
    samples = [struct.pack("<I", 2), struct.pack("<BB", 1, len(events))]
    for stamp, text in events:
        data = text.encode()
        samples.append(struct.pack("<BdBI", 8, stamp, 4, len(data)) + data)
    return (xdf + _chunk(TAG_STREAM_HEADER, struct.pack("<I", 2) + header_xml.encode())
            + _chunk(TAG_SAMPLES, b"".join(samples)))


def frame_line_video(path, frames=60):
    text = "Frame\\: %{eif\\:n+1\\:d}"
    subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:size=320x240:rate=30",
         "-t", str(frames / 30), "-vf",
         f"drawtext=fontfile={FONT}:fontsize=30:fontcolor=white:x=8:y=8:text='{text}'",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", str(path)],
        check=True,
    )


def host_file_name(seconds):
    return time.strftime("%Y-%m-%d %H-%M-%S", time.localtime(math.floor(seconds))) + ".mkv"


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
    (folder / "a-folder.xdf").mkdir()
    counted = list(range(1, 61))
    frames = frames_xdf(counted)
    (folder / "frames.xdf").write_bytes(frames)
    os.link(folder / "frames.xdf", folder / "linked.xdf")
    (folder / "cut.xdf").write_bytes(frames[:-300])
    (folder / "idle.xdf").write_bytes(frames_xdf([0] * 60))
    (folder / "eeg.xdf").write_bytes(xdf_bytes(1, header(type="EEG"), [[0, 1, 2]], [1.0]))
    (folder / "nan-stamp.xdf").write_bytes(frames_xdf(counted, stamp=(5, NAN)))
    (folder / "inf-stamp.xdf").write_bytes(frames_xdf(counted, stamp=(5, float("inf"))))
    (folder / "nan-offset.xdf").write_bytes(frames_xdf(counted, clock_offsets=[(100.0, NAN)]))
    (folder / "nan-frame.xdf").write_bytes(frames_xdf(counted[:5] + [NAN] + counted[6:]))
    (folder / "huge-frame.xdf").write_bytes(frames_xdf(counted[:5] + [1e300] + counted[6:]))
    (folder / "nan-time.xdf").write_bytes(frames_xdf(counted, start=NAN))
    # A billion channels declared in a file of a few hundred bytes.
    (folder / "huge-count.xdf").write_bytes(frames_xdf(counted[:3], channels=1000000000))
    (folder / "no-channels.xdf").write_bytes(frames_xdf(counted[:3], channels=0))
    # Another stream's bad samples are not the frame stream's business.
    (folder / "beside-eeg.xdf").write_bytes(
        with_stream(frames, 2, header(type="EEG", name="EEG", channels=2), [[NAN, float("inf")]]))
    (folder / "entities.xdf").write_bytes(
        with_stream(frames_xdf(counted, name="Lab &lt;A&amp;B&gt;"), 2, header(name="Lab"),
                    [[1.7e9, 1, 0.033]]))

    frame_line_video(folder / "line.mkv")
    line = (folder / "line.mkv").read_bytes()
    (folder / "line-cut.mkv").write_bytes(line[: len(line) * 6 // 10])
    shutil.copy(folder / "line.mkv", folder / "take:1.mkv")
    shutil.copy(folder / "line.mkv", folder / UNICODE_NAME)
    # Two recordings of 60 frames, 120 ticks apart, in one capture.
    first = SECOND_START - 120 / 30
    two = [[first + i / 30, n, 1 / 30] for i, n in enumerate(counted + [0] * 60 + counted)]
    (folder / "two.xdf").write_bytes(
        xdf_bytes(1, header(), two, [100 + i / 30 for i in range(len(two))]))
    shutil.copy(folder / "line.mkv", folder / host_file_name(SECOND_START))
    shutil.copy(folder / "line.mkv", folder / host_file_name(first))
    shutil.copy(folder / "line.mkv", folder / host_file_name(SECOND_START + 3600))
    # A session: the events name line.mkv (recorded elsewhere, copied here) and a file that is
    # gone.
    (folder / "session").mkdir()
    shutil.copy(folder / "line.mkv", folder / "session" / "line.mkv")
    (folder / "session" / "session.xdf").write_bytes(with_events(frames, [
        (99.9, '{"event":"started","output":"recording","frame":1,"path":"/lab/line.mkv"}'),
        (102.0, '{"event":"stopped","output":"recording","frame":60,"path":"/lab/line.mkv"}'),
        (103.0, '{"event":"started","output":"recording","frame":1,"path":"/nowhere/gone.mkv"}'),
    ]))


# (video, XDF, more arguments, exit status, part of the message on stderr or stdout)
CASES = [
    ("text.mkv", "frames.xdf", [], BAD_INPUT, "text.mkv: not a readable video file"),
    ("missing.mkv", "frames.xdf", [], BAD_INPUT, "missing.mkv: not a readable video file"),
    ("plain.mkv", "frames.xdf", [], NOTHING_MATCHED, 'no frame shows a readable "Frame: " line'),
    # A file cut short is read up to its cut, with a note of where.
    ("cut.mkv", "frames.xdf", [], NOTHING_MATCHED, "cut.mkv: the video is damaged or cut short"),
    ("line-cut.mkv", "frames.xdf", [], 0, "the frames before it are read"),
    ("cut.mp4", "frames.xdf", [], BAD_INPUT, "cut.mp4: not a readable video file"),
    ("plain.mkv", "eeg.xdf", [], BAD_INPUT, 'no stream of type "OBS frame numbers"'),
    ("plain.mkv", "cut.xdf", [], BAD_INPUT, "cut.xdf: the XDF file is truncated"),
    ("plain.mkv", "plain.mp4", [], BAD_INPUT, 'not an XDF file (no "XDF:" at its start)'),
    ("plain.mkv", "missing.xdf", [], BAD_INPUT, "cannot open missing.xdf"),
    ("plain.mkv", "a-folder.xdf", [], BAD_INPUT, "a-folder.xdf: is a directory"),
    ("line.mkv", "nan-stamp.xdf", [], BAD_INPUT, "time stamp that is not a finite number"),
    ("line.mkv", "inf-stamp.xdf", [], BAD_INPUT, "time stamp that is not a finite number"),
    ("line.mkv", "nan-offset.xdf", [], BAD_INPUT, "clock offset of stream 1 is not a finite"),
    ("line.mkv", "nan-frame.xdf", [], BAD_INPUT, "has the frame_num nan, not a frame number"),
    ("line.mkv", "huge-frame.xdf", [], BAD_INPUT, "has the frame_num 1e+300"),
    ("line.mkv", "nan-time.xdf", [], BAD_INPUT, "frame_time that is not a finite number"),
    ("line.mkv", "huge-count.xdf", [], BAD_INPUT, "claims 1000000000 channels"),
    ("line.mkv", "no-channels.xdf", [], BAD_INPUT, "needs at least one channel"),
    ("line.mkv", "beside-eeg.xdf", [], 0, "matched:                     60"),
    ("line.mkv", "entities.xdf", ["--stream-name", "Lab <A&B>"], 0, 'stream:                      "Lab <A&B>"'),
    (UNICODE_NAME, "frames.xdf", [], 0, "matched:                     60"),
    # A name with a colon is a file, not a URL.
    ("take:1.mkv", "frames.xdf", [], 0, "matched:                     60"),
    # Output that would overwrite an input, by its name or by another.
    ("line.mkv", "frames.xdf", ["-o", "line.mkv"], BAD_INPUT, "the output line.mkv is the video"),
    ("line.mkv", "frames.xdf", ["-o", "./frames.xdf"], BAD_INPUT, "is the XDF file"),
    ("line.mkv", "frames.xdf", ["-o", "linked.xdf"], BAD_INPUT, "is the XDF file"),
    ("line.mkv", "frames.xdf", ["-o", "/dev/full"], BAD_INPUT, "writing /dev/full failed"),
    ("line.mkv", "frames.xdf", ["--font-size", "0"], BAD_INPUT, "--font-size 0: the overlay's sizes"),
    ("line.mkv", "frames.xdf", ["--font-size", "101"], BAD_INPUT, "whole numbers from 1 to 100"),
    ("line.mkv", "frames.xdf", ["--font-size", "30px"], BAD_INPUT, "--font-size 30px"),
    ("line.mkv", "frames.xdf", ["--run", "0"], BAD_INPUT, "--run 0: a run is numbered from 1"),
    ("line.mkv", "two.xdf", ["--run", "3"], BAD_INPUT, 'the stream "OBS" has 2 runs'),
    ("line.mkv", "idle.xdf", [], BAD_INPUT, "never counted a frame (every frame_num is 0)"),
    # Two recordings in one file: the video's own start time (its file name here) picks one;
    # without it the two are alike and the tool refuses, listing them.
    (host_file_name(SECOND_START), "two.xdf", [], 0, "run:                         2 of 2"),
    (host_file_name(SECOND_START - 4), "two.xdf", [], 0, "run:                         1 of 2"),
    ("line.mkv", "two.xdf", [], BAD_INPUT, "runs 1 and 2 fit the frame numbers 1 to 60"),
    ("line.mkv", "two.xdf", [], BAD_INPUT, "run 2: LSL time 104.000000 to 105.966667, 60 frames"),
    ("line.mkv", "two.xdf", ["--run", "1"], 0, "run:                         1 of 2 (chosen with --run)"),
    (host_file_name(SECOND_START), "two.xdf", ["--run", "1"], 0,
     "the video's evidence points to run 2"),
    (host_file_name(SECOND_START + 3600), "two.xdf", [], BAD_INPUT,
     "when no run with its frame numbers began"),
]

# The session mode: (arguments, exit status, part of the output).
SESSION_CASES = [
    (["frames.xdf"], BAD_INPUT, "no recording events beside the stream"),
    (["session/session.xdf", "--run", "1"], BAD_INPUT, "names one video's output or run"),
    (["session/session.xdf", "-o", "x.csv"], BAD_INPUT, "names one video's output or run"),
    (["session/session.xdf"], 0, "recording /nowhere/gone.mkv: not found"),
    (["session/session.xdf"], 0, "aligned 1 of the 2 recordings the events name"),
    (["session/session.xdf"], 0, 'run:                         1 of 1 (by the recording events (the start names "line.mkv"))'),
]


# The conventions of the command line: (arguments, exit status, part of the output, the CSV file
# the run must write, or None).
COMMAND_LINES = [
    (["line.mkv", "frames.xdf", "--output=eq.csv"], 0, "matched:                     60", "eq.csv"),
    (["-qo", "short.csv", "line.mkv", "frames.xdf"], 0, "matched:                     60",
     "short.csv"),
    (["line.mkv", "frames.xdf", "-qoglued.csv"], 0, "matched:                     60",
     "glued.csv"),
    (["line.mkv", "frames.xdf", "-o", "first.csv", "-o", "last.csv"], 0, "matched:", "last.csv"),
    (["--", "line.mkv", "frames.xdf", "-o", "x.csv"], BAD_INPUT, "expected a video file", None),
    (["line.mkv", "frames.xdf", "--output"], BAD_INPUT, "--output needs a value", None),
    (["line.mkv", "frames.xdf", "--bogus"], BAD_INPUT, "unknown option --bogus", None),
    (["line.mkv", "frames.xdf", "-qx"], BAD_INPUT, "unknown option -x", None),
    (["line.mkv", "frames.xdf", "--font-size="], BAD_INPUT, "--font-size needs a value", None),
    (["--version"], 0, "kelvane-align 1.", None),
    (["--help", "--bogus"], 0, "usage: kelvane-align", None),
]


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def main():
    arguments = sys.argv[1:]
    windows = arguments[:1] == ["--windows"]
    tool = [str(pathlib.Path(part).resolve()) if pathlib.Path(part).exists() else part
            for part in arguments[windows:]]
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        folder = pathlib.Path(directory)
        make_inputs(folder)
        for video, xdf, more, status, message in CASES:
            if windows and ":" in video:
                continue
            before = {name: digest(folder / name) for name in (video, xdf)}
            output = ["-o", "out.csv"] if "-o" not in more else []
            result = subprocess.run(
                [*tool, video, xdf, "-q", "--font", FONT, *output, *more], cwd=folder,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120,
                check=False,
            )
            said = result.stderr + result.stdout
            csv = (folder / "out.csv").read_text() if (folder / "out.csv").is_file() else ""
            changed = [name for name in before if digest(folder / name) != before[name]]
            if result.returncode != status or message not in said or changed or "nan" in csv:
                failures.append(
                    f"{video} {xdf} {' '.join(more)}: exit {result.returncode} (expected "
                    f"{status}), inputs changed: {changed}, output:\n{said}"
                )
            (folder / "out.csv").unlink(missing_ok=True)
        for more, status, message in SESSION_CASES:
            result = subprocess.run([*tool, *more, "-q", "--font", FONT], cwd=folder,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    timeout=120, check=False)
            said = result.stderr + result.stdout
            if result.returncode != status or message not in said:
                failures.append(f"session {' '.join(more)}: exit {result.returncode} (expected "
                                f"{status}), output:\n{said}")
        csv = folder / "session" / "line.align.csv"
        if not csv.is_file() or "nan" in csv.read_text():
            failures.append(f"session: no CSV {csv} named after the video")
        usage = subprocess.run([*tool, "only-one-file"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, check=False)
        if usage.returncode != BAD_INPUT or "usage:" not in usage.stderr:
            failures.append(f"one argument: exit {usage.returncode}, stderr:\n{usage.stderr}")
        for line, status, message, written in COMMAND_LINES:
            before = set(folder.glob("*.csv"))
            result = subprocess.run([*tool, "--font", FONT, *line], cwd=folder,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    timeout=120, check=False)
            made = {path.name for path in set(folder.glob("*.csv")) - before}
            for path in folder.glob("*.csv"):
                path.unlink()
            said = result.stderr + result.stdout
            if (result.returncode != status or message not in said
                    or made != ({written} if written else set())):
                failures.append(f"{' '.join(line)}: exit {result.returncode} (expected {status}), "
                                f"CSV files written: {sorted(made)}, output:\n{said}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

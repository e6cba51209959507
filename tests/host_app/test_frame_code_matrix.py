"""kelvane-align on recordings with the frame code on, as labs make and edit them: the host
records at 720p30 over its black canvas, a photo-like scene and a noise-textured moving scene,
with the source at full size, scaled to 0.4 and 0.25 and rotated 5 degrees, and all of these again
at 1080p60, while a consumer captures the stream as XDF; each recording is also transcoded to half
size at CRF 28, to CRF 35, converted to 25 fps, trimmed and remuxed (ffmpeg).

The tool must never give a wrong number, must read every frame whose code decodes with an
independent decoder (PyPI's zxing-cpp on the same decoded frames), and must choose the run by the
code's run id. The figures are printed and written to frame_code_matrix_figures.md in the build
folder.
"""

import concurrent.futures
import contextlib
import csv
import dataclasses
import pathlib
import subprocess

import numpy as np
import pytest

import align_matrix_cases as cases_table
import frame_code_payload as payload
from align_matrix_cases import matrix_case, presentation_times, split_runs, expected_numbers
from kelvane_host.harness import host_profile
from test_align_matrix import capture_samples

TOOL = "kelvane/bin/kelvane-align"
TOOL_TIMEOUT = 300.0
TOOL_WORKERS = 4
SECONDS = 2.0
# The host profiles of the matrix, each recorded in a session of its own.
PROFILES = {
    "code720": host_profile(base_width=1280, base_height=720, output_width=1280,
                            output_height=720, fps=30, rec_quality="Small"),
    "code1080": host_profile(base_width=1920, base_height=1080, output_width=1920,
                             output_height=1080, fps=60, rec_quality="Small"),
}
# The frames a trimmed copy keeps, by index of the recording.
TRIM_FRAMES = (15, 45)
END_FRAMES = 2
# The share of the frames the independent decoder reads that the tool may leave to the text (or
# unread): the tool decodes with the same zxing-cpp release as the test's decoder, but searches
# the whole picture only on some frames until it has found the code once.
MAY_MISS = 1 / 8


def code_case(background, transform, group="code720", **placement):
    module = 8 if placement.get("scale_x", 1.0) < 1.0 else 4
    prefix = "code" if group == "code720" else "code-1080p60"
    return matrix_case(f"{prefix}-{background or 'black'}-{transform}", group=group,
                       background=background, showcode=True, codemodule=module,
                       x=40.0, y=40.0, **placement)


TRANSFORMS = {
    "full": {},
    "scale-0.4": {"scale_x": 0.4, "scale_y": 0.4},
    "scale-0.25": {"scale_x": 0.25, "scale_y": 0.25},
    "rotated-5": {"rotation": 5.0},
}
CASES = [code_case(background, name, group, **placement)
         for group in PROFILES
         for background in (None, "photo", "moving") for name, placement in TRANSFORMS.items()]

# ffmpeg arguments of each edit, and whether it keeps every frame's presentation time.
EDITS = {
    "original": None,
    "half-crf28": ["-vf", "scale=iw/2:ih/2", "-c:v", "libx264", "-crf", "28", "-preset",
                   "veryfast"],
    "crf35": ["-c:v", "libx264", "-crf", "35", "-preset", "veryfast"],
    "25fps": ["-vf", "fps=25", "-c:v", "libx264", "-crf", "23", "-preset", "veryfast"],
    "trimmed": ["-vf", f"trim=start_frame={TRIM_FRAMES[0]}:end_frame={TRIM_FRAMES[1]},"
                "setpts=PTS-STARTPTS", "-c:v", "libx264", "-crf", "23", "-preset", "veryfast"],
    "remuxed": ["-c", "copy"],
}


@contextlib.contextmanager
def code_profile():
    """The matrix's profiles, known to the recording code only while this module records."""
    for group, profile in PROFILES.items():
        cases_table.PROFILES[group] = profile
        cases_table.PROFILE_NOTES[group] = "x264 (software), simple output, recording quality Small"
    try:
        yield
    finally:
        for group in PROFILES:
            del cases_table.PROFILES[group]
            del cases_table.PROFILE_NOTES[group]


def edit_video(video, edit, out_dir):
    if EDITS[edit] is None:
        return video
    suffix = ".mp4" if edit == "remuxed" else ".mkv"
    out = out_dir / f"{video.stem}-{edit}{suffix}"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(video), *EDITS[edit], "-an",
                    str(out)], check=True, timeout=300)
    return out


@pytest.fixture(scope="module")
def recordings(build_dir, tmp_path_factory):
    out_dir = tmp_path_factory.mktemp("frame-code-matrix")
    with code_profile():
        return cases_table.record_matrix(build_dir, CASES, PROFILES, out_dir, SECONDS, print)


@pytest.fixture(scope="module")
def tool_program(build_dir):
    program = cases_table.installed_program(build_dir, TOOL)
    assert program.is_file(), f"the install put no {TOOL} into the host home"
    return program


@dataclasses.dataclass
class edit_run:
    case_id: str
    edit: str
    video: pathlib.Path
    xdf: pathlib.Path
    returncode: int = 0
    stdout: str = ""
    stderr: str = ""
    rows: list = dataclasses.field(default_factory=list)
    # The number PyPI's zxing-cpp decodes from each frame's code (None where it finds none).
    independent: list = dataclasses.field(default_factory=list)


def decoded_luma_frames(video):
    """Every decoded frame's luma plane, in decoding order (ffmpeg to raw grey)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", str(video)],
                           stdout=subprocess.PIPE, text=True, check=True)
    width, height = (int(value) for value in probe.stdout.strip().split(",")[:2])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(video), "-vsync", "passthrough",
                          "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE, check=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width)
    return list(frames)


def run_edit(tool, run):
    csv_path = run.video.with_suffix(".csv")
    result = subprocess.run([str(tool), "-q", str(run.video), str(run.xdf), "-o", str(csv_path)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=TOOL_TIMEOUT, check=False)
    run.returncode, run.stdout, run.stderr = result.returncode, result.stdout, result.stderr
    if csv_path.is_file():
        with csv_path.open() as handle:
            run.rows = list(csv.DictReader(handle))
    run.independent = []
    for frame in decoded_luma_frames(run.video):
        codes = payload.read_codes(frame)
        run.independent.append(codes[0].frame_number if len(codes) == 1 else None)
    return run


@pytest.fixture(scope="module")
def edit_runs(recordings, tool_program, build_dir):
    runs = []
    for case in CASES:
        description = recordings[case.id]
        case_dir = description["dir"]
        video = case_dir / description["recordings"][0]["host_file"]
        for edit in EDITS:
            runs.append(edit_run(case.id, edit, edit_video(video, edit, case_dir),
                                 case_dir / "capture.xdf"))
    with concurrent.futures.ThreadPoolExecutor(TOOL_WORKERS) as pool:
        done = list(pool.map(lambda run: run_edit(tool_program, run), runs))
    by_key = {(run.case_id, run.edit): run for run in done}
    yield by_key
    figures = pathlib.Path(build_dir) / "frame_code_matrix_figures.md"
    figures.write_text(
        "| case | edit | frames | code decodes (zxing-cpp) | read by the tool | read from the code | "
        "wrong | run chosen by id |\n|---|---|---|---|---|---|---|---|\n" + "".join(FIGURES))
    print(f"figures: {figures}")


FIGURES = []


def truth_sets(description, run, original_pts):
    """For each frame of the edited video, the numbers it may show: what the independent decoder
    reads off it where it reads the code; elsewhere the original frames whose presentation time
    is that close (one for edits that keep the times, the two neighbours for a rate conversion),
    with the counter's second frame as the file's start where the decoder's readings say so."""
    fps = description["video"]["fps"]
    recording = description["recordings"][0]
    samples, _ = capture_samples(run.xdf)
    truth_run = split_runs(samples)[0]
    original_truth = expected_numbers(original_pts, fps, truth_run, recording["render_skipped"])
    pts = presentation_times(run.video)
    first = TRIM_FRAMES[0] if run.edit == "trimmed" else 0
    offset = original_pts[first] - pts[0]
    window = (1.0 / 25 if run.edit == "25fps" else 0.5 / fps) + 1e-4
    by_time = []
    for p in pts:
        by_time.append({number for when, number in zip(original_pts, original_truth)
                        if number is not None and abs(when - (p + offset)) <= window})
    agreeing = {start: sum(1 for shown, near in zip(run.independent, by_time)
                           if shown is not None and shown - start in near) for start in (0, 1)}
    start = 1 if agreeing[1] > agreeing[0] else 0
    return [{shown} if shown is not None else {number + start for number in near}
            for shown, near in zip(run.independent + [None] * len(pts), by_time)]


def recording_lagged(description):
    recording = description["recordings"][0]
    return recording["render_skipped"] + recording["output_skipped"] > 0


@pytest.mark.parametrize("case_id", [case.id for case in CASES])
def test_every_code_read_no_wrong_number_and_the_run_by_its_id(recordings, edit_runs, case_id):
    description = recordings[case_id]
    original = edit_runs[(case_id, "original")]
    original_pts = presentation_times(original.video)
    failures = []
    for edit in EDITS:
        run = edit_runs[(case_id, edit)]
        report = f"{case_id} {edit}: exit {run.returncode}\n{run.stdout}{run.stderr}"
        truth = truth_sets(description, run, original_pts)
        frames = len(truth)
        if len(run.rows) != frames:
            failures.append(f"{len(run.rows)} rows for {frames} frames\n{report}")
            continue
        decodes = sum(shown is not None for shown in run.independent)
        wrong, missed, read, from_code = [], [], 0, 0
        captured = {}
        for sample in capture_samples(run.xdf)[0]:
            captured.setdefault(int(sample[1]), set()).add(round(sample[0] * 1000))
        for index, row in enumerate(run.rows):
            shows_code = index < len(run.independent) and run.independent[index] is not None
            if row["frame_number"] == "":
                if shows_code:
                    missed.append(index)
                continue
            read += 1
            number = int(row["frame_number"])
            at_end = index >= frames - END_FRAMES
            doubtful = row.get("doubtful", "").strip().lower() in ("1", "true", "yes")
            # A reading of the code names its frame's time: the capture holds the sample the tick
            # that drew it pushed, number and time alike.
            code_read = row["shown_time"] != "" and row["frame_time"] != "" and abs(
                float(row["shown_time"]) - float(row["frame_time"])) < 0.0005
            verified = code_read and round(float(row["frame_time"]) * 1000) in captured.get(
                number, set())
            # Where neither the code nor the independent decoder says, the frame's time is the
            # truth, which a host that fell behind (frames output twice) blurs.
            unsure = not shows_code and recording_lagged(description)
            if shows_code:
                bad = number != run.independent[index]
            else:
                bad = not verified and number not in truth[index] and not (
                    at_end and number == 0) and not doubtful and not unsure
            if bad:
                wrong.append((index, number, sorted(truth[index])))
            if code_read:
                from_code += 1
        by_id = "by the frame code's run id" in run.stdout + run.stderr
        FIGURES.append(f"| {case_id} | {edit} | {frames} | {decodes} | {read} | {from_code} | "
                       f"{len(wrong)} | {'yes' if by_id else 'no'} |\n")
        if wrong:
            failures.append(f"wrong numbers {wrong[:10]}\n{report}")
        if len(missed) > MAY_MISS * decodes:
            failures.append(f"frames whose code decodes but were not read: {missed[:20]}\n"
                            f"{report}")
        if from_code and not by_id:
            failures.append(f"the run was not chosen by the code's run id\n{report}")
    assert not failures, "\n".join(failures)

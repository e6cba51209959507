"""kelvane-align across the looks a lab gives the overlay: every case of align_matrix_cases.py is
recorded by the host (one host session per video profile) while a consumer on this machine
captures the stream, saved as XDF; some are recorded by LabRecorder as well, beside an "EEG"
stream. The tool must never give a wrong number: a reading that differs from the ground truth
fails the case unless the tool itself flagged it doubtful and left it unjoined (doubtful
readings, right or wrong, are counted apart). Each case must also read its share of frames,
join them to their own samples, and flag what it did not read. Several recordings in one XDF
must each be joined to their own run, or refused.

The figures (frames read right, wrong, doubtful) of every run of the tool are printed and
written to align_matrix_figures.md in the build folder.
"""

import concurrent.futures
import csv
import dataclasses
import os
import pathlib
import re
import shutil
import struct
import subprocess

import pytest

import align_matrix_cases as cases_table
from align_matrix_cases import CASES, PROFILES, expected_numbers, presentation_times, split_runs

TOOL = "kelvane/bin/kelvane-align"
TOOL_TIMEOUT = 120.0
TOOL_WORKERS = 4
MATRIX_SECONDS = 2.0
# The frame_time a frame is joined to is the sample's, in milliseconds; the LSL time is the
# sample's stamp plus the clock offset, which on one machine stays far below this.
LSL_TIME_TOLERANCE = 0.002
# The last frames of a file may come after the host's end-of-recording announcement (they show
# 0) or follow a frame the host lost.
END_FRAMES = 2
# How many counted frames the host may leave out at a file's start.
LATE_FILE_START = 1
REFUSED = 2


@dataclasses.dataclass
class tool_run:
    case_id: str
    video: pathlib.Path
    xdf: pathlib.Path
    font_size: str
    extra: tuple = ()
    returncode: int = 0
    stdout: str = ""
    stderr: str = ""
    rows: list = dataclasses.field(default_factory=list)

    @property
    def report(self):
        command = f"{self.video.name} {self.xdf.name} --font-size {self.font_size} "
        return f"{command}{' '.join(self.extra)}\nstdout:\n{self.stdout}\nstderr:\n{self.stderr}"


def run_tool(tool, run, out_dir):
    csv_path = out_dir / f"{run.case_id}-{run.video.stem}-{run.xdf.stem}-{run.font_size}.csv"
    result = subprocess.run(
        [str(tool), "-q", str(run.video), str(run.xdf), "-o", str(csv_path), "--font-size",
         run.font_size, *run.extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=TOOL_TIMEOUT,
        check=False)
    run.returncode, run.stdout, run.stderr = result.returncode, result.stdout, result.stderr
    if csv_path.is_file():
        with csv_path.open() as handle:
            run.rows = list(csv.DictReader(handle))
    return run


@pytest.fixture(scope="module")
def matrix(build_dir, tmp_path_factory):
    """Every case recorded, as {case id: its case.json with the folder it lies in}."""
    out_dir = tmp_path_factory.mktemp("align-matrix")
    return cases_table.record_matrix(build_dir, CASES, PROFILES, out_dir, MATRIX_SECONDS, print)


@pytest.fixture(scope="module")
def tool_program(build_dir):
    program = cases_table.installed_program(build_dir, TOOL)
    assert program.is_file(), f"the install put no {TOOL} into the host home"
    return program


FIGURES = []


@pytest.fixture(scope="module")
def single_runs(matrix, tool_program, build_dir):
    """The tool run on every one-recording case, each XDF, each font size: {(case, xdf, size)}."""
    runs = []
    for case in CASES:
        if case.recordings != 1:
            continue
        description = matrix[case.id]
        case_dir = description["dir"]
        video = case_dir / description["recordings"][0]["host_file"]
        for xdf in description["xdf"]:
            for size, _, _ in case.tool_runs:
                runs.append(tool_run(case.id, video, case_dir / xdf, size))
    with concurrent.futures.ThreadPoolExecutor(TOOL_WORKERS) as pool:
        done = list(pool.map(lambda run: run_tool(tool_program, run, run.video.parent), runs))
    yield {(run.case_id, run.xdf.name, run.font_size): run for run in done}
    figures_path = pathlib.Path(build_dir) / "align_matrix_figures.md"
    figures_path.write_text(
        "| case | video | XDF | --font-size | frames | read right | wrong | doubtful | "
        "joined to another sample | inferred | by Timestamp alone | timed wrong | "
        "without a time | host skipped (render/output) |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n" + "".join(FIGURES) +
        "\nOver every run judged: {frames} frames, {timed} given a time, {inferred} of them "
        "inferred from their neighbours and {by_timestamp} joined by the Timestamp line alone; "
        "{wrong} timed wrong, {unverified} the ground truth cannot tell.\n".format(**TIMED_TOTALS))
    print(f"figures: {figures_path}")


# ---------------------------------------------------------------------------------------------
# Ground truth and judging


def capture_samples(xdf_path):
    """The frame stream's samples and their stamps from the tests' own capture (capture.xdf):
    the writer's layout, one double64 stream."""
    data = xdf_path.read_bytes()
    position = 4
    samples, stamps = [], []
    while position < len(data):
        width = data[position]
        length = int.from_bytes(data[position + 1:position + 1 + width], "little")
        start = position + 1 + width
        tag = struct.unpack_from("<H", data, start)[0]
        if tag == 3:
            cursor = start + 6
            count_width = data[cursor]
            count = int.from_bytes(data[cursor + 1:cursor + 1 + count_width], "little")
            cursor += 1 + count_width
            for _ in range(count):
                stamp = struct.unpack_from("<Bd", data, cursor)[1]
                cursor += 9
                samples.append(struct.unpack_from("<3d", data, cursor))
                cursor += 24
                stamps.append(stamp)
        position = start + length
    return samples, stamps


def run_samples(samples, stamps, run_index):
    """{number: (stamp, frame_time)} of the first sample of each number in a run (1-based)."""
    runs, current, previous = [], None, 0
    for sample, stamp in zip(samples, stamps):
        number = int(sample[1])
        if number == 1 and previous != 1:
            current = {}
            runs.append(current)
        if number > 0 and current is not None and number not in current:
            current[number] = (stamp, sample[0])
        previous = number
    return runs[run_index - 1]


def flag_set(row):
    return set(row.get("flags", "").split())


def is_doubtful(row):
    # The doubtful flag is a column of its own in newer tools, or one of the flags.
    return row.get("doubtful", "").strip().lower() in ("1", "true", "yes") or (
        "doubtful" in flag_set(row))


@dataclasses.dataclass
class verdict:
    frames: int = 0
    right: int = 0
    wrong: list = dataclasses.field(default_factory=list)
    doubtful: list = dataclasses.field(default_factory=list)
    misjoined: list = dataclasses.field(default_factory=list)
    misflagged: list = dataclasses.field(default_factory=list)
    late_start: bool = False  # the file began with the counter's second frame
    # Frames given a time without a trusted number of their own: inferred from their
    # neighbours or joined by their Timestamp line alone; those given another frame's sample.
    inferred: int = 0
    by_timestamp: int = 0
    wrongly_timed: list = dataclasses.field(default_factory=list)
    # Frames whose number the ground truth does not know (the host lagged before them).
    unverified: int = 0
    timed: int = 0


def recording_truth(description, recording, xdf_samples, video):
    """The number each frame of the video shows, by the ground truth of the recording's run."""
    truth_run = split_runs(xdf_samples[0])[recording["run"] - 1]
    return expected_numbers(presentation_times(video), description["video"]["fps"], truth_run,
                            recording["render_skipped"])


def judge(run, description, recording, xdf_samples, truth=None):
    """Compares every CSV row with the ground truth of the recording's run (or the truth
    given, one number per frame)."""
    pts = presentation_times(run.video)
    samples, stamps = xdf_samples
    if truth is None:
        truth = recording_truth(description, recording, xdf_samples, run.video)
    # The host may also begin the file with the counter's second frame, its first never
    # encoded: then every frame shows one more. Only one start can hold for the whole file.
    read = [int(row["frame_number"]) if row["frame_number"] else None for row in run.rows]
    agreeing = {start: sum(number == expected + start for number, expected in zip(read, truth))
                for start in (0, LATE_FILE_START)}
    late_start = agreeing[LATE_FILE_START] > agreeing[0]
    if late_start:
        truth = [expected + LATE_FILE_START for expected in truth]
    joined_to = run_samples(samples, stamps, recording["run"])
    # A host that falls behind (software rendering and encoding of a large picture, say) also
    # hands the encoder the frame before once more, its number included.
    stale_allowed = recording["render_skipped"] + recording["output_skipped"] > 0
    shown_before = None
    result = verdict(frames=len(pts), late_start=late_start)
    assert len(run.rows) == len(pts), f"{len(run.rows)} rows for {len(pts)} frames\n{run.report}"
    for index, row in enumerate(run.rows):
        flags = flag_set(row)
        if row["lsl_time"] != "":
            result.timed += 1
        if flags & {"inferred", "by_timestamp"}:
            if is_doubtful(row):
                result.doubtful.append((truth[index], row))
            judge_untrusted(row, flags, truth[index], joined_to, result)
            continue
        if row["frame_number"] == "":
            if "unreadable" not in flags:
                result.misflagged.append(row)
            continue
        number = int(row["frame_number"])
        if is_doubtful(row):
            # Right or wrong, a doubtful reading is reported apart and must not be joined.
            result.doubtful.append((truth[index], row))
            if row["lsl_time"] != "":
                result.misflagged.append(row)
            continue
        at_end = index >= len(pts) - END_FRAMES
        # A host that falls behind at the start may encode the counter's first frame and then
        # lose its second: the file's first frame shows 1, the rest one more than at an exact
        # start.
        first_kept = late_start and index == 0 and stale_allowed and number == truth[0] - 1
        right = number == truth[index] or (at_end and number in (0, truth[index] + 1)) or (
            stale_allowed and number == shown_before) or first_kept
        if not right:
            result.wrong.append((truth[index], row))
            continue
        result.right += 1
        shown_before = number
        if number == 0:
            if "idle" not in flags or row["lsl_time"] != "":
                result.misflagged.append(row)
            continue
        if flags & {"unmatched", "out_of_order"} or row["lsl_time"] == "":
            result.misflagged.append(row)
            continue
        # A number without a sample in the run compares as NaN: never close.
        stamp, frame_time = joined_to.get(number, (float("nan"), float("nan")))
        close = (abs(float(row["lsl_time"]) - stamp) <= LSL_TIME_TOLERANCE
                 and abs(float(row["frame_time"]) - frame_time) <= 0.0005)
        if not close:
            result.misjoined.append((stamp, frame_time, row))
    return result


def judge_untrusted(row, flags, shown, joined_to, result):
    """A frame timed without a trusted number: its sample must be the one of the number it
    shows, which the neighbours' numbers alone do not prove."""
    if "inferred" in flags:
        result.inferred += 1
        if row["trusted_before"] == "" or row["trusted_after"] == "":
            result.misflagged.append(row)
    else:
        result.by_timestamp += 1
    if row["lsl_time"] == "" or row["sample_number"] == "":
        result.misflagged.append(row)
        return
    if shown is None:
        result.unverified += 1
        return
    stamp, frame_time = joined_to.get(shown, (float("nan"), float("nan")))
    if not (int(row["sample_number"]) == shown
            and abs(float(row["lsl_time"]) - stamp) <= LSL_TIME_TOLERANCE
            and abs(float(row["frame_time"]) - frame_time) <= 0.0005):
        result.wrongly_timed.append((shown, stamp, frame_time, row))


def figure_line(run, result, recording):
    skipped = f"{recording['render_skipped']}/{recording['output_skipped']}" + (
        ", file starts at 2" if result.late_start else "")
    return (f"| {run.case_id} | {run.video.name} | {run.xdf.name} | {run.font_size} "
            f"{' '.join(run.extra)} | {result.frames} | {result.right} | {len(result.wrong)} | "
            f"{len(result.doubtful)} | {len(result.misjoined)} | {result.inferred} | "
            f"{result.by_timestamp} | {len(result.wrongly_timed)} | "
            f"{result.frames - result.timed} | {skipped} |\n")


def note_refusal(run):
    FIGURES.append(f"| {run.case_id} | {run.video.name} | {run.xdf.name} | {run.font_size} "
                   f"{' '.join(run.extra)} | exit {run.returncode} | | | | | | | | | |\n")


# Over every judged run: frames, frames given a time, inferred, by Timestamp alone, timed wrong.
TIMED_TOTALS = {"frames": 0, "timed": 0, "inferred": 0, "by_timestamp": 0, "wrong": 0,
                "unverified": 0}


def assert_sound(run, result, recording):
    """No wrong number, every number read right joined to its own sample and flagged right,
    every frame timed without its number given its own sample."""
    FIGURES.append(figure_line(run, result, recording))
    for key, value in (("frames", result.frames), ("timed", result.timed),
                       ("inferred", result.inferred), ("by_timestamp", result.by_timestamp),
                       ("wrong", len(result.wrongly_timed)), ("unverified", result.unverified)):
        TIMED_TOTALS[key] += value
    print(FIGURES[-1], end="")
    assert not result.wrong, (
        f"{len(result.wrong)} wrong numbers (shown, row): {result.wrong[:5]}\n{run.report}")
    assert not result.misjoined, (
        f"{len(result.misjoined)} frames joined to another sample (sample stamp, frame_time, "
        f"row): {result.misjoined[:3]}\n{run.report}")
    assert not result.misflagged, f"flags: {result.misflagged[:3]}\n{run.report}"
    assert not result.wrongly_timed, (
        f"{len(result.wrongly_timed)} frames timed without their number given another sample "
        f"(shown, its stamp, its frame_time, row): {result.wrongly_timed[:3]}\n{run.report}")


# ---------------------------------------------------------------------------------------------
# The matrix


def misread_marks(misread):
    # Whether this reader misreads a given recording varies from one recording to the next.
    return [pytest.mark.xfail(reason=f"kelvane-align: {misread}", strict=False)] if misread else []


SINGLE_RUNS = [
    pytest.param(case.id, xdf, size, min_read, id=f"{case.id}-{xdf}-size-{size}",
                 marks=misread_marks(misread))
    for case in CASES if case.recordings == 1
    for xdf in ("capture.xdf",) + (("labrecorder.xdf",) if case.labrecorder else ())
    for size, min_read, misread in case.tool_runs
]


@pytest.mark.parametrize("case_id, xdf, size, min_read", SINGLE_RUNS)
def test_no_wrong_number_and_the_share_read(matrix, single_runs, case_id, xdf, size, min_read):
    description = matrix[case_id]
    run = single_runs[(case_id, xdf, size)]
    # A video in which no line could be read is refused (exit 1, or 2 once the search for the
    # line gives up), nothing joined.
    assert run.returncode in (0, 1, REFUSED), run.report
    if run.returncode != 0 and not run.rows:
        note_refusal(run)
        assert min_read == 0, f"nothing read, {min_read:.0%} expected\n{run.report}"
        return
    recording = description["recordings"][0]
    result = judge(run, description, recording,
                   capture_samples(description["dir"] / "capture.xdf"))
    assert_sound(run, result, recording)
    share = result.right / result.frames
    assert share >= min_read, f"read {result.right} of {result.frames} right\n{run.report}"
    assert (run.returncode == 0) == (result.right > 0), run.report


# ---------------------------------------------------------------------------------------------
# Several recordings in one XDF


def restarted_cases():
    return [case for case in CASES if case.recordings > 1]


def recording_params(ids):
    params = []
    for case in restarted_cases():
        if case.id not in ids:
            continue
        for index in range(case.recordings):
            params.append(pytest.param(case.id, index, id=f"{case.id}-recording-{index + 1}"))
    return params


def tool_on(tool_program, description, index, xdf_name, video_name=None, extra=()):
    recording = description["recordings"][index]
    case_dir = description["dir"]
    video = case_dir / recording["host_file"]
    if video_name is not None:
        renamed = case_dir / video_name
        if not renamed.exists():
            shutil.copyfile(video, renamed)
        video = renamed
    size = CASES_BY_ID[description["id"]].tool_runs[0][0]
    run = tool_run(description["id"], video, case_dir / xdf_name, size, tuple(extra))
    return run_tool(tool_program, run, case_dir), recording


CASES_BY_ID = {case.id: case for case in CASES}


def assert_joined_to_run(run, recording):
    """The run named in the CSV's run column and the summary, where the tool gives them."""
    if run.rows and "run" in run.rows[0]:
        joined = {row["run"] for row in run.rows if row["lsl_time"] != ""}
        assert joined <= {str(recording["run"])}, f"joined to runs {joined}\n{run.report}"
    for line in run.stdout.splitlines():
        key, _, value = line.partition(":")
        if key.strip() == "run":
            named = re.search(r"\d+", value)
            assert named and int(named.group()) == recording["run"], run.report


def assert_own_run_or_refused(run, description, recording, xdf_samples):
    if run.returncode == REFUSED:
        note_refusal(run)
        # Refused: the runs are listed, nothing is joined.
        assert "run" in (run.stdout + run.stderr).lower(), run.report
        assert not any(row["lsl_time"] for row in run.rows), run.report
        return
    assert run.returncode == 0, run.report
    assert_joined_to_run(run, recording)
    assert_sound(run, judge(run, description, recording, xdf_samples), recording)


@pytest.mark.parametrize("case_id, index", recording_params({"white-30-restarted"}))
def test_each_recording_joined_to_its_own_run_or_refused(matrix, tool_program, case_id, index):
    """One capture across a stop and a restart: the numbers of the second recording are also
    those of the first, whose samples came seconds earlier."""
    description = matrix[case_id]
    run, recording = tool_on(tool_program, description, index, "capture.xdf")
    assert_own_run_or_refused(run, description, recording,
                              capture_samples(description["dir"] / "capture.xdf"))


@pytest.mark.parametrize("case_id, index", recording_params({"white-30-restarted"}))
def test_labrecorder_file_of_two_recordings(matrix, tool_program, case_id, index):
    description = matrix[case_id]
    run, recording = tool_on(tool_program, description, index, "labrecorder.xdf")
    # LabRecorder's inlet saw the same samples with the same stamps as the tests' own capture.
    assert_own_run_or_refused(run, description, recording,
                              capture_samples(description["dir"] / "capture.xdf"))


def only_run_xdf(description, keep_run):
    """The capture cut down to one run of the frame stream (with the zeros around it)."""
    from kelvane_host.xdf_writer import xdf_bytes

    case_dir = description["dir"]
    path = case_dir / f"only-run-{keep_run}.xdf"
    if not path.exists():
        samples, stamps = capture_samples(case_dir / "capture.xdf")
        run, previous, kept = 0, 0, ([], [])
        for sample, stamp in zip(samples, stamps):
            number = int(sample[1])
            if number == 1 and previous != 1:
                run += 1
            if run == keep_run or (number == 0 and run in (keep_run - 1, keep_run)):
                kept[0].append(sample)
                kept[1].append(stamp)
            previous = number
        header = header_xml(case_dir / "capture.xdf")
        path.write_bytes(xdf_bytes(1, header, kept[0], kept[1], [(kept[1][0], 0.0)]))
    return path


def header_xml(xdf_path):
    data = xdf_path.read_bytes()
    start = data.index(b"<?xml", data.index(b"<info><version>") + 10)
    end = data.index(b"</info>", start) + len(b"</info>")
    return data[start:end].decode()


@pytest.mark.parametrize("case_id, index", [
    pytest.param("white-30-restarted", index, id=f"recording-{index + 1}-against-the-other")
    for index in range(2)])
def test_video_against_a_file_of_another_recording_is_refused(matrix, tool_program, case_id,
                                                              index):
    description = matrix[case_id]
    other = 2 - index
    xdf = only_run_xdf(description, other)
    run, _ = tool_on(tool_program, description, index, xdf.name)
    note_refusal(run)
    assert run.returncode == REFUSED, run.report


@pytest.mark.parametrize("case_id, index", recording_params({"white-14-timestamp-restarted"}))
def test_run_chosen_by_the_timestamp_line(matrix, tool_program, case_id, index):
    """Two recordings of the same length, the file renamed: only the "Timestamp:" line tells
    which run a video belongs to, and it must be joined to that one."""
    description = matrix[case_id]
    run, recording = tool_on(tool_program, description, index, "capture.xdf",
                             video_name=f"clip-{index + 1}.mkv")
    assert run.returncode == 0, run.report
    assert_joined_to_run(run, recording)
    assert_sound(run, judge(run, description, recording,
                            capture_samples(description["dir"] / "capture.xdf")), recording)


def test_run_given_by_hand(matrix, tool_program):
    help_text = subprocess.run([str(tool_program), "--help"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, check=False).stdout
    if "--run" not in help_text:
        pytest.skip("this kelvane-align has no --run option")
    description = matrix["white-30-restarted"]
    samples = capture_samples(description["dir"] / "capture.xdf")
    for index in range(2):
        run, recording = tool_on(tool_program, description, index, "capture.xdf",
                                 extra=("--run", str(index + 1)))
        assert run.returncode == 0, run.report
        assert_joined_to_run(run, recording)
        assert_sound(run, judge(run, description, recording, samples), recording)


# ---------------------------------------------------------------------------------------------
# Recordings as labs edit them


# (case, edit, least share read right): converted to 25 fps by FFmpeg (without the Timestamp
# line, so the numbers and presentation times alone must tell the conversion's regular drops
# from misreadings), cut at 60 % of its bytes with `head -c`, as a crash or a failed copy
# leaves a file, and re-encoded at CRF 35.
EDITED = [
    ("white-30-black", "fps25", 0.95),
    ("white-30-photo", "fps25", 0.85),
    ("white-30-black", "cut60", 0.9),
    ("white-14-timestamp", "cut60", 0.9),
    # Re-encoded at CRF 35: many frames lose their number, a time must still be right.
    ("white-30-moving", "crf35", 0.0),
    ("white-14-timestamp", "crf35", 0.0),
]


def edited_video(description, edit):
    case_dir = description["dir"]
    source = case_dir / description["recordings"][0]["host_file"]
    path = case_dir / f"edited-{edit}.mkv"
    if path.exists():
        return path
    if edit == "fps25":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(source), "-vf", "fps=25", "-an",
                        "-c:v", "libx264", "-crf", "18", "-preset", "veryfast", str(path)],
                       check=True)
    elif edit == "crf35":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(source), "-an", "-c:v",
                        "libx264", "-crf", "35", "-preset", "veryfast", str(path)], check=True)
    else:
        with path.open("wb") as out:
            subprocess.run(["head", "-c", str(source.stat().st_size * 6 // 10), str(source)],
                           stdout=out, check=True)
    return path


@pytest.mark.parametrize("case_id, edit, min_read", [
    pytest.param(*edited, id=f"{edited[0]}-{edited[1]}") for edited in EDITED])
def test_edited_recording_read_without_throwing_right_readings_away(matrix, tool_program,
                                                                   single_runs, case_id, edit,
                                                                   min_read):
    description = matrix[case_id]
    video = edited_video(description, edit)
    size = CASES_BY_ID[case_id].tool_runs[0][0]
    run = run_tool(tool_program, tool_run(case_id, video, description["dir"] / "capture.xdf",
                                          size), description["dir"])
    assert run.returncode == 0, run.report
    if edit == "cut60":
        assert "cut short" in run.stderr, run.report
    recording = description["recordings"][0]
    xdf_samples = capture_samples(description["dir"] / "capture.xdf")
    truth = None
    if edit == "fps25":
        # FFmpeg's fps filter gives each recorded frame the output slot its time rounds to (half
        # away from zero, from whole milliseconds) and shows in each slot the last frame given
        # one up to it: a frame the host lost leaves the one before in its slot.
        source = description["dir"] / recording["host_file"]
        source_truth = recording_truth(description, recording, xdf_samples, source)
        source_slots = [(round(p * 1000) * 25 + 500) // 1000 for p in presentation_times(source)]
        truth = []
        for p in presentation_times(video):
            slot = round(p * 25)
            shown = [k for k, given in enumerate(source_slots) if given <= slot]
            truth.append(source_truth[shown[-1]] if shown else None)
    result = judge(run, description, recording, xdf_samples, truth)
    assert_sound(run, result, recording)
    assert result.right >= min_read * result.frames, (
        f"read {result.right} of {result.frames} right\n{run.report}")
    if edit == "crf35":
        return
    # A right reading flagged doubtful is a reading thrown away.
    thrown_away = [row for shown, row in result.doubtful if row["frame_number"] == str(shown)]
    assert len(thrown_away) <= 0.02 * result.frames, (
        f"{len(thrown_away)} right readings doubtful, first {thrown_away[:3]}\n{run.report}")


# The Windows tool under Wine: the same CSV, summary and exit status as the Linux tool


WINDOWS_BUILD = os.environ.get("KELVANE_WINDOWS_BUILD_DIR")
WINDOWS_TOOL_TAIL = "package/kelvane-{version}-windows-x64/data/obs-plugins/kelvane/align"
WINE = "/usr/lib/wine/wine64"
RUN_IN_WINE = pathlib.Path(__file__).resolve().parents[1] / "windows" / "run_in_wine.sh"
# The first run of the first case of each video profile: every codec and container the host
# records with here, without running the whole matrix a second time.
WINDOWS_RUNS_PER_PROFILE = 1


def windows_tool():
    folders = sorted(pathlib.Path(WINDOWS_BUILD).glob(WINDOWS_TOOL_TAIL.format(version="*")))
    tool = folders[-1] / "kelvane-align.exe" if folders else None
    assert tool and tool.is_file(), f"no kelvane-align.exe in the Windows build {WINDOWS_BUILD}"
    return [str(RUN_IN_WINE), WINE, str(pathlib.Path(WINDOWS_BUILD) / "wine-prefix"), str(tool)]


def without_video_line(summary):
    return [line for line in summary.splitlines() if not line.startswith("video:")]


# What labs make of a recording, for every decoder and demuxer the Windows tool carries: (file
# name, ffmpeg's output arguments).
TRANSCODES = [
    ("hevc.mkv", ["-c:v", "libx265", "-x265-params", "log-level=error", "-crf", "28"]),
    ("av1.mkv", ["-c:v", "libsvtav1", "-crf", "35", "-preset", "10"]),
    ("av1.mp4", ["-c:v", "libaom-av1", "-crf", "35", "-cpu-used", "8", "-row-mt", "1"]),
    ("remux.mp4", ["-c:v", "copy"]),
    ("remux.mov", ["-c:v", "copy"]),
    ("fragmented.mp4", ["-c:v", "copy", "-movflags", "frag_keyframe+empty_moov"]),
    ("remux.flv", ["-c:v", "copy"]),
    ("hevc.mp4", ["-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1"]),
]


def compare_tools(linux_tool, windows_command, video, xdf, font_size, out_dir):
    """The Linux tool and the Windows one on one file: a difference described, or None."""
    results = []
    for name, command in (("linux", [str(linux_tool)]), ("windows", windows_command)):
        csv_path = out_dir / f"{video.stem}-{name}.csv"
        result = subprocess.run(
            [*command, "-q", str(video), str(xdf), f"--output={csv_path}", "--font-size",
             font_size], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            timeout=TOOL_TIMEOUT * 3, check=False)
        written = csv_path.read_text() if csv_path.is_file() else None
        results.append((result.returncode, written, without_video_line(result.stdout),
                        result.stdout + result.stderr))
    (linux_code, linux_csv, linux_summary, linux_said), (code, out_csv, summary, said) = results
    if code == linux_code and out_csv == linux_csv and summary == linux_summary:
        return None
    return (f"{video.name}: exit {code} (Linux {linux_code}), CSV same: {out_csv == linux_csv}\n"
            f"Windows:\n{said}\nLinux:\n{linux_said}")


@pytest.mark.skipif(not WINDOWS_BUILD, reason="KELVANE_WINDOWS_BUILD_DIR names no Windows build")
def test_windows_tool_writes_what_the_linux_tool_writes(single_runs, tmp_path):
    chosen, per_profile = [], {}
    for case in CASES:
        if case.recordings != 1 or per_profile.get(case.group, 0) >= WINDOWS_RUNS_PER_PROFILE:
            continue
        per_profile[case.group] = per_profile.get(case.group, 0) + 1
        chosen += [run for key, run in single_runs.items() if key[0] == case.id][:1]
    assert chosen
    command = windows_tool()
    differences = []
    for linux in chosen:
        csv_path = tmp_path / f"{linux.case_id}-windows.csv"
        result = subprocess.run(
            [*command, "-q", str(linux.video), str(linux.xdf), f"--output={csv_path}",
             "--font-size", linux.font_size, *linux.extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=TOOL_TIMEOUT * 3,
            check=False)
        linux_csv = out_csv = None
        linux_path = (linux.video.parent /
                      f"{linux.case_id}-{linux.video.stem}-{linux.xdf.stem}-{linux.font_size}.csv")
        if linux_path.is_file():
            linux_csv = linux_path.read_text()
        if csv_path.is_file():
            out_csv = csv_path.read_text().replace("\r\n", "\n")
        said = result.stdout.replace("\r\n", "\n")
        if (result.returncode != linux.returncode or out_csv != linux_csv
                or without_video_line(said) != without_video_line(linux.stdout)):
            differences.append(f"{linux.case_id}: exit {result.returncode} (Linux "
                               f"{linux.returncode}), CSV same: {out_csv == linux_csv}\n"
                               f"Windows:\n{said}{result.stderr}\nLinux:\n{linux.report}")
    print(f"Windows tool: {len(chosen)} recordings, {len(differences)} differ")
    assert not differences, "\n".join(differences)


@pytest.mark.skipif(not WINDOWS_BUILD, reason="KELVANE_WINDOWS_BUILD_DIR names no Windows build")
def test_windows_tool_reads_every_codec_and_container_as_the_linux_tool(matrix, tool_program,
                                                                         tmp_path):
    case = next(case for case in CASES if case.recordings == 1)
    description = matrix[case.id]
    video = description["dir"] / description["recordings"][0]["host_file"]
    xdf = description["dir"] / description["xdf"][0]
    command = windows_tool()
    differences = []
    for name, arguments in TRANSCODES:
        made = tmp_path / name
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(video), "-an", *arguments,
                        str(made)], check=True)
        difference = compare_tools(tool_program, command, made, xdf, case.tool_runs[0][0],
                                   tmp_path)
        if difference:
            differences.append(difference)
    print(f"Windows tool: {len(TRANSCODES)} codecs and containers, {len(differences)} differ")
    assert not differences, "\n".join(differences)

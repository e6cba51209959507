"""Figures of kelvane-align on small and busy text: the real host records the overlay over the
photo-like scene and the scene scrolling under changing noise, at 1280x720 30 fps and 1920x1080
60 fps, at sizes and scales down to 0.4 of the drawn size, and each recording is also transcoded
to half size as labs do (`ffmpeg -vf scale=iw/2:ih/2`, CRF 23); then the tool (or two tools, to
compare) reads every file, judged against the ground truth as the real-host matrix judges.

    record (inside the private network namespace, tests/host_app/in_private_network.sh):
        small_text_figures.py record --build-dir build/ci --out DIR
    measure:
        small_text_figures.py measure --out DIR --tool build/ci/.../kelvane-align [--tool OLD]
    on the recordings a run of the real-host matrix left (pytest --basetemp=BASE):
        small_text_figures.py matrix --out BASE/align-matrix0 --tool NEW [--tool OLD]
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys

HOST_APP = pathlib.Path(__file__).resolve().parents[1] / "tests" / "host_app"
sys.path.insert(0, str(HOST_APP))

import align_matrix_cases as cases_table  # noqa: E402
from kelvane_host import harness as host_harness  # noqa: E402
from align_matrix_cases import WHITE, matrix_case  # noqa: E402

cases_table.PROFILES["hd30"] = cases_table.host_profile(
    base_width=1280, base_height=720, output_width=1280, output_height=720, fps=30,
    rec_quality="Small")
cases_table.PROFILE_NOTES["hd30"] = cases_table.PROFILE_NOTES["small"]

CASES = [
    matrix_case("720-white-30-photo", group="hd30", background="photo"),
    matrix_case("720-white-30-outline-photo", group="hd30", outline=True, background="photo"),
    matrix_case("720-white-100-photo", group="hd30", fontsize=100, background="photo"),
    matrix_case("720-white-30-moving", group="hd30", background="moving"),
    matrix_case("720-white-30-photo-scale-0.8", group="hd30", background="photo", scale_x=0.8,
                scale_y=0.8),
    matrix_case("720-white-30-photo-scale-0.4", group="hd30", background="photo", scale_x=0.4,
                scale_y=0.4),
    matrix_case("1080-white-30-photo", group="hd60", background="photo"),
    matrix_case("1080-white-30-outline-photo", group="hd60", outline=True, background="photo"),
    matrix_case("1080-white-100-photo", group="hd60", fontsize=100, background="photo"),
    matrix_case("1080-white-30-moving", group="hd60", background="moving"),
    matrix_case("1080-white-30-photo-scale-0.8", group="hd60", background="photo",
                scale_x=0.8, scale_y=0.8),
    matrix_case("1080-white-30-photo-scale-0.9", group="hd60", background="photo",
                scale_x=0.9, scale_y=0.9),
]
assert all(case.color == WHITE for case in CASES)


def record(arguments):
    out_dir = pathlib.Path(arguments.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    lsl_config = cases_table.write_link_scope_config(out_dir / ".lsl_api.cfg")
    os.environ.update(host_harness.lsl_environment(lsl_config))
    cases_table.enable_loopback_multicast()
    recorded = {}
    for group in ("hd30", "hd60"):
        cases = [case for case in CASES if case.group == group]
        recorded.update(cases_table.record_group(arguments.build_dir, group, cases, out_dir,
                                                 arguments.seconds, lsl_config, print))
    (out_dir / "recorded.json").write_text(json.dumps(recorded))


def half_size(video):
    path = video.parent / "half-size.mkv"
    if not path.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(video), "-an", "-vf",
                        "scale=iw/2:ih/2", "-c:v", "libx264", "-crf", "23", "-preset",
                        "medium", str(path)], check=True)
    return path


def measure(arguments):
    import test_align_matrix as matrix

    out_dir = pathlib.Path(arguments.out)
    recorded = json.loads((out_dir / "recorded.json").read_text())
    jobs = []
    for case in CASES:
        description = dict(recorded[case.id], dir=out_dir / case.id)
        recording = description["recordings"][0]
        video = description["dir"] / recording["host_file"]
        for edit, path in (("as recorded", video), ("half size", half_size(video))):
            for number, tool in enumerate(arguments.tool):
                for size in ("auto", str(case.fontsize)):
                    jobs.append((case, description, recording, edit, path, number, tool, size))

    def run_one(job):
        case, description, recording, edit, path, number, tool, size = job
        run = matrix.tool_run(f"{case.id}-{number}", path, description["dir"] / "capture.xdf",
                              size)
        run_dir = description["dir"] / f"tool-{number}"
        run_dir.mkdir(exist_ok=True)
        matrix.run_tool(pathlib.Path(tool), run, run_dir)
        samples = matrix.capture_samples(description["dir"] / "capture.xdf")
        truth = None
        if edit == "half size":
            truth = matrix.recording_truth(description, recording, samples, video_of(
                description, recording))
            pts_half = cases_table.presentation_times(path)
            if len(pts_half) != len(truth):
                truth = None
        if not run.rows:
            return job, None, run
        return job, matrix.judge(run, description, recording, samples, truth), run

    def video_of(description, recording):
        return description["dir"] / recording["host_file"]

    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        results = list(pool.map(run_one, jobs))
    names = " | ".join(f"tool {n}: right / wrong / doubtful" for n in range(len(arguments.tool)))
    print(f"| case | file | --font-size | frames | {names} |")
    print("|---|---|---|---|" + "---|" * len(arguments.tool))
    rows = {}
    for (case, _, _, edit, _, number, _, size), result, run in results:
        key = (case.id, edit, size)
        frames = result.frames if result else "?"
        cell = (f"{result.right} / {len(result.wrong)} / {len(result.doubtful)}" if result
                else f"exit {run.returncode}")
        rows.setdefault(key, [frames, {}])[1][number] = cell
        if result and result.wrong:
            print(f"WRONG {key} tool {number}: {result.wrong[:3]}", file=sys.stderr)
    for (case_id, edit, size), (frames, cells) in rows.items():
        print(f"| {case_id} | {edit} | {size} | {frames} | "
              + " | ".join(cells[n] for n in range(len(arguments.tool))) + " |")


def measure_matrix(arguments):
    """Every one-recording case a run of the real-host matrix left in its folder, with the sizes
    the matrix tries."""
    import test_align_matrix as matrix

    jobs = []
    for path in sorted(pathlib.Path(arguments.out).glob("*/case.json")):
        description = dict(json.loads(path.read_text()), dir=path.parent)
        if len(description["recordings"]) != 1:
            continue
        recording = description["recordings"][0]
        video = path.parent / recording["host_file"]
        for tool_run in description["tool_runs"]:
            for number, tool in enumerate(arguments.tool):
                jobs.append((description, recording, video, number, tool, tool_run["font_size"]))

    def run_one(job):
        description, recording, video, number, tool, size = job
        run = matrix.tool_run(f"{description['id']}-{number}", video,
                              description["dir"] / "capture.xdf", size)
        run_dir = description["dir"] / f"tool-{number}"
        run_dir.mkdir(exist_ok=True)
        matrix.run_tool(pathlib.Path(tool), run, run_dir)
        if not run.rows:
            return job, None, run
        samples = matrix.capture_samples(description["dir"] / "capture.xdf")
        return job, matrix.judge(run, description, recording, samples), run

    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        results = list(pool.map(run_one, jobs))
    rows = {}
    for (description, _, _, number, _, size), result, run in results:
        key = (description["id"], size)
        cell = (f"{result.right} / {len(result.wrong)} / {len(result.doubtful)}" if result
                else f"exit {run.returncode}")
        rows.setdefault(key, [result.frames if result else "?", {}])[1][number] = cell
        if result and result.wrong:
            print(f"WRONG {key} tool {number}: {result.wrong[:3]}", file=sys.stderr)
    names = " | ".join(f"tool {n}: right / wrong / doubtful" for n in range(len(arguments.tool)))
    print(f"| case | --font-size | frames | {names} |")
    print("|---|---|---|" + "---|" * len(arguments.tool))
    for (case_id, size), (frames, cells) in rows.items():
        print(f"| {case_id} | {size} | {frames} | "
              + " | ".join(cells[n] for n in range(len(arguments.tool))) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    recording = commands.add_parser("record")
    recording.add_argument("--build-dir", required=True)
    recording.add_argument("--out", required=True)
    recording.add_argument("--seconds", type=float, default=4.0)
    measuring = commands.add_parser("measure")
    measuring.add_argument("--out", required=True)
    measuring.add_argument("--tool", action="append", required=True)
    measuring.add_argument("--jobs", type=int, default=4)
    on_matrix = commands.add_parser("matrix")
    on_matrix.add_argument("--out", required=True, help="the matrix's folder of recordings")
    on_matrix.add_argument("--tool", action="append", required=True)
    on_matrix.add_argument("--jobs", type=int, default=4)
    arguments = parser.parse_args()
    {"record": record, "measure": measure, "matrix": measure_matrix}[arguments.command](arguments)


if __name__ == "__main__":
    main()

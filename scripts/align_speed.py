"""kelvane-align against FFmpeg's decoding alone, side by side on the same two cores.

Records four real-host 1080p60 recordings (x264 "Small"): the frame line at size 60 over the
photo-like picture and over the moving, grainy scene (the photo scrolling under noise that
changes every frame), each without and with the Timestamp line. Then, in rounds, each file is
decoded by `ffmpeg -threads 2 -i FILE -f null -` and read by kelvane-align (and by a second
build of it, --other), one after the other under `taskset -c 0,1`, so that the machine's load
falls on all of them alike. Prints the median wall time of each and the ratios to FFmpeg's, and
whether the builds wrote the same CSV and summary.

Run inside the host tests' private network (scripts/align_speed.sh does).
"""

import argparse
import filecmp
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "host_app"))

import align_matrix_cases as cases_table  # noqa: E402
from align_matrix_cases import matrix_case  # noqa: E402

CORES = "0,1"
SCENES = [
    matrix_case("speed-photo", group="hd60", fontsize=60, x=40.0, y=40.0, background="photo"),
    matrix_case("speed-photo-timestamp", group="hd60", fontsize=60, x=40.0, y=40.0,
                background="photo", showts=True),
    matrix_case("speed-moving", group="hd60", fontsize=60, x=40.0, y=40.0, background="moving"),
    matrix_case("speed-moving-timestamp", group="hd60", fontsize=60, x=40.0, y=40.0,
                background="moving", showts=True),
]


def timed(command, **kwargs):
    started = time.monotonic()
    result = subprocess.run(["taskset", "-c", CORES, *command], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=False, **kwargs)
    elapsed = time.monotonic() - started
    return elapsed, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="the ci build (its host home)")
    parser.add_argument("--tool", help="kelvane-align to measure (default: the build's)")
    parser.add_argument("--other", help="a second kelvane-align to measure beside it")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of each recording")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", nargs="+", metavar="RECORDING",
                        choices=[case.id for case in SCENES],
                        help="measure these recordings alone (all four are recorded)")
    parser.add_argument("--work-dir", default="/tmp/kelvane-align-speed",
                        help="where the recordings are kept; recorded only when missing")
    args = parser.parse_args()

    build_dir = pathlib.Path(args.build_dir).resolve()
    work = pathlib.Path(args.work_dir)
    tools = {"tool": pathlib.Path(args.tool) if args.tool else build_dir / "align" /
             "kelvane-align"}
    if args.other:
        tools["other"] = pathlib.Path(args.other)

    missing = [case for case in SCENES if not (work / case.id / "case.json").is_file()]
    if missing:
        work.mkdir(parents=True, exist_ok=True)
        lsl_config = cases_table.write_link_scope_config(work / "lsl_api.cfg")
        cases_table.enable_loopback_multicast()
        cases_table.record_group(build_dir, "hd60", missing, work, args.seconds, lsl_config,
                                 print)

    if args.rounds == 0:
        return 0
    files = {}
    for case in SCENES:
        if args.only and case.id not in args.only:
            continue
        description = json.loads((work / case.id / "case.json").read_text())
        files[case.id] = (work / case.id / description["recordings"][0]["file"],
                          work / case.id / "capture.xdf")

    times = {(case_id, name): [] for case_id in files for name in ["ffmpeg", *tools]}
    summaries = {}
    for round_index in range(args.rounds):
        for case_id, (video, xdf) in files.items():
            elapsed, result = timed(["ffmpeg", "-v", "error", "-threads", "2", "-i", str(video),
                                     "-f", "null", "-"])
            if result.returncode != 0:
                sys.exit(f"ffmpeg failed on {video}: {result.stderr}")
            times[(case_id, "ffmpeg")].append(elapsed)
            for name, tool in tools.items():
                csv_path = work / case_id / f"{name}.csv"
                elapsed, result = timed([str(tool), "-q", str(video), str(xdf), "-o",
                                         str(csv_path)])
                if result.returncode == 2:
                    sys.exit(f"{tool} failed on {video} ({result.returncode}): {result.stderr}")
                times[(case_id, name)].append(elapsed)
                summaries[(case_id, name)] = (result.returncode, result.stdout)
        print(f"round {round_index + 1} of {args.rounds} done", flush=True)

    frames = {}
    for case_id, (video, _) in files.items():
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(video)],
            stdout=subprocess.PIPE, text=True, check=False)
        frames[case_id] = probe.stdout.strip()

    header = "| recording | frames | FFmpeg decoding alone | kelvane-align | ratio |"
    if "other" in tools:
        header += " other build | its ratio | same CSV and summary |"
    print(f"\nmedian of {args.rounds} rounds, wall time, taskset -c {CORES}\n")
    print(header)
    print("|" + "---|" * header.count(" |"))
    for case_id in files:
        decoding = statistics.median(times[(case_id, "ffmpeg")])
        tool_time = statistics.median(times[(case_id, "tool")])
        line = (f"| {case_id} | {frames[case_id]} | {decoding:.3f} s | {tool_time:.3f} s | "
                f"{tool_time / decoding:.2f} × |")
        if "other" in tools:
            other_time = statistics.median(times[(case_id, "other")])
            same = (filecmp.cmp(work / case_id / "tool.csv", work / case_id / "other.csv",
                                shallow=False)
                    and summaries[(case_id, "tool")] == summaries[(case_id, "other")])
            line += f" {other_time:.3f} s | {other_time / decoding:.2f} × | {'yes' if same else 'NO'} |"
        print(line)
    for case_id in files:
        code, summary = summaries[(case_id, "tool")]
        print(f"\n{case_id}: exit {code}\n{summary.strip()}")
    return 0


if __name__ == "__main__":
    shutil.which("taskset") or sys.exit("taskset (util-linux) is needed")
    sys.exit(main())

#!/usr/bin/env python3
"""Time stamps of one frame across Kelvane sources, in our host over the real libobs 32.

Runs tests/libobs_host's host with N Kelvane sources (KELVANE_HOST_SOURCES) recording for a while
(KELVANE_HOST_RECORD_MS), optionally beside busy processes that load every core, reads every
source's stream with pylsl, and takes the host's own time of every output frame (its video clock,
which on Linux is the monotonic clock that liblsl's clock reads too). Per recorded frame (the
same frame number in every stream) it reports:

- spread: the latest stamp of that frame minus the earliest, across the sources;
- distance: each stamp minus the frame's own time (the latest output frame time at or before
  the stamp; 0 within the clocks' resolution for a stamp that is the frame's time).

Run inside a private network, with the ci build's host and a module to install:
  tests/host_app/in_private_network.sh .venv/bin/python bench/stamp_spread.py \
      --runs build/ci/tests/libobs_host/libobs_host_runs.json --module-build build/ci \
      --label after --sources 8 --seconds 20 --load 15 --out bench/results/stamps-after.json
"""

import argparse
import bisect
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import time

from kelvane_host import harness as host_harness

REPO_ROOT = host_harness.REPO_ROOT

BUSY_LOOP = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end:\n    pass\n"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def describe(values):
    return {"median_ms": statistics.median(values) * 1e3, "p99_ms": percentile(values, 0.99) * 1e3,
            "max_ms": max(values) * 1e3, "count": len(values)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", required=True)
    parser.add_argument("--module-build", required=True, help="build whose module is installed")
    parser.add_argument("--label", required=True)
    parser.add_argument("--sources", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--load", type=int, default=0, help="busy processes beside the host")
    parser.add_argument("--out")
    options = parser.parse_args()

    runs = json.loads(pathlib.Path(options.runs).read_text())
    os.environ.update(host_harness.lsl_environment(pathlib.Path(runs["lsl_config"])))
    import pylsl

    host_harness.require_private_network()
    folder = pathlib.Path(runs["work"]) / f"stamps-{options.label}"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "frames").mkdir(parents=True)
    plugins = folder / "plugins"
    subprocess.run(["cmake", "--install", options.module_build, "--prefix", str(plugins)],
                   check=True, stdout=subprocess.DEVNULL)
    display_process, display = host_harness.start_display(folder / "xvfb.log")
    libobs = pathlib.Path(runs["libobs"])
    env = dict(os.environ, DISPLAY=display, KELVANE_HOST_SOURCES=str(options.sources),
               KELVANE_HOST_RECORD_MS=str(int(options.seconds * 1000)))
    env["LD_LIBRARY_PATH"] = ":".join(
        [str(libobs), str(libobs / "av.libs"), str(pathlib.Path(runs["front_end"]).parent)])
    arguments = [runs["host"], "plugin", "remove", "opengl", str(libobs),
                 str(libobs / "data/libobs"), runs["front_end"],
                 str(plugins / "kelvane/bin/64bit/kelvane.so"), str(plugins / "kelvane/data"),
                 str(folder / "frames"), str(folder / "libobs.log")]
    names = ["Kelvane large", "Kelvane small"] + [
        f"Kelvane extra {index}" for index in range(1, options.sources - 1)]
    load = []
    samples = {name: [] for name in names}
    try:
        with open(folder / "stderr.txt", "wb") as stderr:
            process = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=stderr,
                                       start_new_session=True)
            if process.stdout.readline().strip() != b"ready":
                raise SystemExit("the host did not get ready; see " + str(folder))
            inlets = {}
            for name in names:
                found = host_harness.resolve_streams("name", name, timeout=10.0)
                if not found:
                    raise SystemExit(f"no stream {name!r}")
                inlets[name] = pylsl.StreamInlet(found[0], max_buflen=360)
                inlets[name].open_stream(timeout=10.0)
            busy = BUSY_LOOP.format(seconds=options.seconds + 10.0)
            load = [subprocess.Popen([sys.executable, "-c", busy]) for _ in range(options.load)]
            process.stdin.write(b"go\n")
            process.stdin.flush()
            while process.poll() is None:
                for name, inlet in inlets.items():
                    chunk, stamps = inlet.pull_chunk(timeout=0.0)
                    samples[name].extend(zip(stamps, chunk))
                time.sleep(0.05)
            for name, inlet in inlets.items():
                chunk, stamps = inlet.pull_chunk(timeout=0.5)
                samples[name].extend(zip(stamps, chunk))
    finally:
        for busy_process in load:
            busy_process.kill()
            busy_process.wait()
        host_harness.stop_process(display_process, signal.SIGTERM, 5.0)

    frame_times = [int(line) * 1e-9 for line in (folder / "frames" / "frame_times.txt")
                   .read_text().split()]
    by_frame = {}
    distances = []
    for name, rows in samples.items():
        for stamp, sample in rows:
            number = int(sample[1])
            if number > 0:
                by_frame.setdefault(number, []).append(stamp)
            # Only while the host took its frames' times: before and after, no frame to match.
            if not frame_times[0] - 1e-6 <= stamp <= frame_times[-1] + 1e-6:
                continue
            at = bisect.bisect_right(frame_times, stamp + 1e-6) - 1
            if at >= 0:
                distances.append(stamp - frame_times[at])
    complete = [stamps for stamps in by_frame.values() if len(stamps) == len(names)]
    spreads = [max(stamps) - min(stamps) for stamps in complete]
    result = {
        "label": options.label, "sources": options.sources, "seconds": options.seconds,
        "load_processes": options.load, "cores": os.cpu_count(),
        "frames_in_every_stream": len(complete),
        "spread": describe(spreads), "distance_from_frame_time": describe(distances),
    }
    print(json.dumps(result, indent=2))
    if options.out:
        pathlib.Path(options.out).write_text(json.dumps(result, indent=2) + "\n")


if __name__ == "__main__":
    main()

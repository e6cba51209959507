"""What Kelvane sources cost the real host, beside the host's own text source and a floor.

Every figure comes from a fresh host (kelvane_host.harness, headless, the host itself
not under gdb), and every kind of figure from several such hosts, because on a shared machine
one host run's figures move with whatever else runs:

- `frame`: for N = 1, 10 and 50, four phases alternated in one host run: no source, N built-in
  "Text (FreeType 2)" sources showing the two lines Kelvane shows, N Kelvane sources with the
  overlay and "link" on, and N floor sources (bench/floor_source: a fixed vertex buffer of the
  overlay's size written, uploaded and drawn every frame, nothing else). Each phase adds its
  sources, lets the host settle, then reads the host's average frame time (GetStats, an average
  over its last second, tick included) once a second. Before the phases: the host's resident size
  added per source, 20 sources of a kind added to a scene that already shows one of each.
- `tick`: N = 50 sources of one kind (or none) held for a while; the host's own profiler, which
  it writes out as it quits (profiler_data/*.csv.gz, every measured duration with its count),
  gives `tick_sources` per frame, and the difference to the host without sources per source.
- `update`: one source of a kind, its colour or its font size changed twice a frame for a while.
  The host runs a video source's update in its next tick on the graphics thread, so nearly every
  `tick_sources` duration holds one update; the update's cost is the median tick less that of a
  host of the same round with the source and no updates.
- `memory`: sources of one kind added one step at a time to a fresh host, its resident size read
  after each step.

`run` does all of it for one build and writes one JSON file (rewritten after every host, so an
interrupted run keeps what it measured). `report` turns a "before" and, when there is one, an
"after" file into the real-host section of BENCHMARKS.md and its plot. `merge` makes one file of
several runs of one build (`run --first-run` numbers a later run's hosts on). `profile` prints
the profiler's lines of the graphics thread for N sources of a kind.

Run through scripts/host_benchmark.sh, which builds and runs `run` in a private network
namespace and then `report`.
"""

import argparse

from kelvane_host.benchmark import reporting, running
from kelvane_host.benchmark.cases import PROFILE_VARIANTS, TICK_SECONDS


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command_name", required=True)
    run_parser = commands.add_parser("run", help="every measurement with one build, fresh hosts")
    run_parser.add_argument("--build-dir", required=True)
    run_parser.add_argument("--floor-build-dir", required=True)
    run_parser.add_argument("--label", required=True)
    run_parser.add_argument("--revision", default="")
    run_parser.add_argument("--output", required=True)
    run_parser.add_argument("--host-runs", type=int, default=3)
    run_parser.add_argument("--first-run", type=int, default=0,
                            help="the first host run's number, to add runs to an earlier file")
    run_parser.add_argument("--rounds", type=int, default=1,
                            help="frame rounds per N and host run")
    run_parser.add_argument("--tick-seconds", type=float, default=TICK_SECONDS)
    run_parser.add_argument("--parts", default="frame,tick,update,memory")
    run_parser.add_argument("--home", help="a throw-away host home instead of the build's")
    report_parser = commands.add_parser("report", help="write the figures into BENCHMARKS.md")
    report_parser.add_argument("--before", required=True)
    report_parser.add_argument("--after", help="left out, or a missing file: not measured yet")
    report_parser.add_argument("--markdown", required=True)
    report_parser.add_argument("--plot", required=True)
    report_parser.add_argument("--command", required=True, help="the command line to quote")
    report_parser.add_argument("--standin-before",
                               help="Google Benchmark JSON of the before build")
    report_parser.add_argument("--standin-after", help="Google Benchmark JSON of the after build")
    merging = commands.add_parser("merge", help="one file from runs of one build")
    merging.add_argument("--output", required=True)
    merging.add_argument("inputs", nargs="+")
    profiling = commands.add_parser("profile", help="the host's profiler with N sources of a kind")
    profiling.add_argument("--build-dir", required=True)
    profiling.add_argument("--floor-build-dir", required=True)
    profiling.add_argument("--variant", choices=sorted(PROFILE_VARIANTS), required=True)
    profiling.add_argument("--count", type=int, default=50)
    profiling.add_argument("--seconds", type=float, default=20.0)
    arguments = parser.parse_args()
    actions = {"run": running.run, "report": reporting.report, "profile": running.profile,
               "merge": running.merge}
    actions[arguments.command_name](arguments)


if __name__ == "__main__":
    main()

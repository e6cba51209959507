"""The frame code's cost in the real host: 50 Kelvane sources with "Show frame code" off and on,
beside the host without sources and with 50 of its own text sources, measured as the real-host
benchmark measures its tick part (scripts/host_benchmark.py's measure_tick: a fresh headless host
per run, the sources held still, the host's own profiler read as it quits), for one or more
builds. The kinds are taken in turn, run after run, so that the machine's load falls on all.
Each build is a Release build configured as scripts/host_benchmark.sh configures its own
(KELVANE_BUILD_TESTS=OFF, CMAKE_INSTALL_PREFIX=<a throw-away home>/.config/obs-studio/plugins);
the floor build is bench/floor_source's.

    tests/host_app/in_private_network.sh .venv/bin/python bench/frame_code_host.py \\
        --build before=.hostbench/before/build --build after=.hostbench/after/build \\
        --floor-build-dir .hostbench/floor/build --runs 3 --output .hostbench/frame_code.json

Prints per kind and build the medians over the runs of each run's median `tick_sources`,
`render_main_texture`, `output_frame` and whole frame, in µs.
"""

import argparse
import json
import pathlib
import statistics
import sys
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))

import host_benchmark  # noqa: E402

CODE_OFF = dict(host_benchmark.KELVANE_SETTINGS, showcode=False)
CODE_ON = dict(host_benchmark.KELVANE_SETTINGS, showcode=True)
SECTIONS = ("tick_sources", "render_main_texture", "output_frame", "whole frame")


def measure(build_dir, floor_build_dir, label, kind, code_settings, run_index, tick_seconds):
    arguments = types.SimpleNamespace(build_dir=build_dir, floor_build_dir=floor_build_dir,
                                      label=label, tick_seconds=tick_seconds, home=None)
    saved = host_benchmark.KELVANE_SETTINGS
    if code_settings is not None:
        host_benchmark.KELVANE_SETTINGS = code_settings
    try:
        return host_benchmark.measure_tick(arguments, kind, run_index)
    finally:
        host_benchmark.KELVANE_SETTINGS = saved


def section_median(result, name):
    if name == "tick_sources":
        return result["tick_sources"].get("median_us")
    if name == "render_main_texture":
        return result["render_main_texture"].get("median_us")
    return result["sections"].get(name, {}).get("median_us")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", required=True, help="LABEL=BUILD_DIR")
    parser.add_argument("--floor-build-dir", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tick-seconds", type=float, default=host_benchmark.TICK_SECONDS)
    parser.add_argument("--output", required=True)
    parser.add_argument("--code-on-only", action="store_true",
                        help="only the builds with the code on (to compare ways of drawing it)")
    arguments = parser.parse_args()

    builds = [entry.split("=", 1) for entry in arguments.build]
    cases = [("none", "none", None, builds[0]), ("builtin", "builtin", None, builds[0])]
    for label, build_dir in builds:
        cases.append((f"code off, {label}", "kelvane", CODE_OFF, (label, build_dir)))
        cases.append((f"code on, {label}", "kelvane", CODE_ON, (label, build_dir)))
    if arguments.code_on_only:
        cases = [case for case in cases if case[0].startswith("code on")]
    results = {name: [] for name, *_ in cases}
    for run_index in range(arguments.runs):
        for name, kind, settings, (label, build_dir) in cases:
            result = measure(build_dir, arguments.floor_build_dir, label, kind, settings,
                             run_index, arguments.tick_seconds)
            results[name].append(result)
            pathlib.Path(arguments.output).write_text(json.dumps(results, indent=1))

    print("| 50 sources | " + " | ".join(SECTIONS) + " |")
    print("|---|" + "---|" * len(SECTIONS))
    for name in results:
        cells = []
        for section in SECTIONS:
            values = [v for v in (section_median(r, section) for r in results[name])
                      if v is not None]
            cells.append(f"{statistics.median(values):.0f}" if values else "-")
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

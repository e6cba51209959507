"""What Kelvane sources cost the real host, beside the host's own text source.

`measure` starts the host headless (tests/host_app/host_harness.py) with one build of Kelvane and,
for N = 1, 10 and 50, alternates three phases in the same run: no source, N built-in
"Text (FreeType 2)" sources showing the two lines Kelvane shows, and N Kelvane sources with the
overlay and "link" on. Each phase adds its sources to the scene, lets the host settle, then reads
the host's average frame render time (GetStats, an average over the host's last second) once a
second. Before the phases it adds sources of each kind without removing any, for the host's
resident size per source. The figures go to a JSON file.

`profile` shows where the graphics thread's time goes with N sources of one kind, from the
host's own profiler.

`report` turns the JSON files of a build before and after a change into the real-host section of
BENCHMARKS.md and a PNG plot.

Run through scripts/host_benchmark.sh, which builds, runs `measure` in a private network
namespace and then `report`.
"""

import argparse
import json
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "host_app"))

import host_harness  # noqa: E402
from host_harness import add_kelvane_input, request  # noqa: E402

COUNTS = (1, 10, 50)
PHASES = ("none", "builtin", "kelvane")
PHASE_LABELS = {
    "none": "no source",
    "builtin": 'built-in "Text (FreeType 2)"',
    "kelvane": 'Kelvane (overlay and "link" on)',
}
# The built-in source shows what Kelvane's overlay shows while nothing records: the frame line
# with 0 and the time line, in the same font at the same size.
BUILTIN_KIND = "text_ft2_source_v2"
BUILTIN_SETTINGS = {
    "text": "Frame: 0\nTimestamp: 1766390400.123000",
    "font": {"face": "Roboto", "style": "Black", "size": 30, "flags": 0},
}
KELVANE_SETTINGS = {"showframe": True, "showts": True, "link": True}
# The average frame time is the host's own one-second average: samples a second apart.
SETTLE_SECONDS = 3.0
SAMPLE_INTERVAL = 1.05
SAMPLES_PER_PHASE = 5
PAGE_SIZE = 4096
MEMORY_SOURCES = 20

SECTION_BEGIN = "<!-- real-host figures: written by scripts/host_benchmark.py -->"
SECTION_END = "<!-- end of real-host figures -->"


def resident_bytes(session):
    """The host process's resident set size."""
    with open(f"/proc/{host_harness.host_pid(session)}/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def average_frame_ms(session):
    return float(request(session, "GetStats")["averageFrameRenderTime"])


def add_sources(session, phase, count, round_index, kelvane_settings=None):
    names = []
    for i in range(count):
        name = f"{phase}-{count}-{round_index}-{i}"
        if phase == "kelvane":
            settings = dict(kelvane_settings or KELVANE_SETTINGS, name=name, id=f"bench-{name}")
            add_kelvane_input(session, name, settings)
        else:
            request(
                session,
                "CreateInput",
                {
                    "sceneName": "Scene",
                    "inputName": name,
                    "inputKind": BUILTIN_KIND,
                    "inputSettings": BUILTIN_SETTINGS,
                    "sceneItemEnabled": True,
                },
            )
        names.append(name)
    return names


def remove_sources(session, names):
    for name in names:
        request(session, "RemoveInput", {"inputName": name})


def run_phase(session, phase, count, round_index):
    names = [] if phase == "none" else add_sources(session, phase, count, round_index)
    time.sleep(SETTLE_SECONDS)
    samples = []
    for _ in range(SAMPLES_PER_PHASE):
        time.sleep(SAMPLE_INTERVAL)
        samples.append(average_frame_ms(session))
    remove_sources(session, names)
    return {"phase": phase, "count": count, "round": round_index, "frame_ms": samples}


def measure_memory(session):
    """Resident size per added source of each kind, before anything was removed: freed memory that
    later sources reuse would hide what they take. One source of each kind first, for what all of
    a kind share (the built-in one's font list, liblsl, FreeType)."""
    added = {}
    for phase in ("builtin", "kelvane"):
        add_sources(session, phase, 1, "shared")
    time.sleep(SETTLE_SECONDS)
    for phase in ("builtin", "kelvane"):
        before = resident_bytes(session)
        add_sources(session, phase, MEMORY_SOURCES, "memory")
        time.sleep(SETTLE_SECONDS)
        added[phase] = (resident_bytes(session) - before) / MEMORY_SOURCES
    for phase in ("builtin", "kelvane"):
        remove_sources(
            session,
            [f"{phase}-1-shared-0"]
            + [f"{phase}-{MEMORY_SOURCES}-memory-{i}" for i in range(MEMORY_SOURCES)],
        )
    time.sleep(SETTLE_SECONDS)
    return added


def measure(arguments):
    profile = host_harness.host_profile()
    results = {
        "label": arguments.label,
        "canvas": f"{profile.base_width}x{profile.base_height} at {profile.fps} fps",
        "rounds": arguments.rounds,
        "phases": [],
    }
    # The host itself, not under the tests' gdb: a traced host starts and ends threads slower.
    with host_harness.running_host(arguments.build_dir, name=f"bench-{arguments.label}",
                                   launcher=[]) as session:
        version = request(session, "GetVersion")
        results["host"] = version.get("obsVersion", "")
        # The first seconds after start-up are slower than any later ones.
        time.sleep(SETTLE_SECONDS)
        results["resident_per_source"] = measure_memory(session)
        for count in COUNTS:
            for round_index in range(arguments.rounds):
                # A different order each round, so that no phase always follows the same one.
                shift = round_index % len(PHASES)
                for phase in PHASES[shift:] + PHASES[:shift]:
                    figures = run_phase(session, phase, count, round_index)
                    print(
                        f"{arguments.label}: N={count} round {round_index} {phase}: "
                        f"{statistics.mean(figures['frame_ms']):.3f} ms",
                        flush=True,
                    )
                    results["phases"].append(figures)
    pathlib.Path(arguments.output).write_text(json.dumps(results, indent=1) + "\n")


def summarise(results):
    """Per N: mean frame time of each phase, the extra over no source, and memory per source."""
    summary = {}
    for count in COUNTS:
        rows = [row for row in results["phases"] if row["count"] == count]
        frame = {
            phase: statistics.mean(
                sample for row in rows if row["phase"] == phase for sample in row["frame_ms"]
            )
            for phase in PHASES
        }
        extra = {phase: frame[phase] - frame["none"] for phase in ("builtin", "kelvane")}
        ratio = extra["kelvane"] / extra["builtin"] if extra["builtin"] > 0 else float("nan")
        summary[count] = {"frame": frame, "extra": extra, "ratio": ratio}
    return summary


def plot(before, after, path):
    """A line per series over N: the extra frame render time. Drawn with Pillow, which
    the tests already need."""
    from PIL import Image, ImageDraw

    width, height = 780, 420
    left, right, top, bottom = 80, 220, 40, 60
    image = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(image)
    # Each build's Kelvane beside the built-in source of the same host run.
    series = [
        ("built-in, before run", (190, 190, 190), before, "builtin"),
        ("Kelvane before", (200, 40, 40), before, "kelvane"),
        ("built-in, after run", (90, 90, 90), after, "builtin"),
        ("Kelvane after", (30, 90, 200), after, "kelvane"),
    ]
    highest = max(max(summary[count]["extra"][phase] for count in COUNTS)
                  for _, _, summary, phase in series)
    lowest = min(0.0, min(min(summary[count]["extra"][phase] for count in COUNTS)
                          for _, _, summary, phase in series))
    span = max(highest - lowest, 1e-6)
    plot_width, plot_height = width - left - right, height - top - bottom

    def x_of(index):
        return left + plot_width * index / (len(COUNTS) - 1)

    def y_of(value):
        return top + plot_height * (highest - value) / span

    draw.rectangle([left, top, left + plot_width, top + plot_height], outline="black")
    steps = 5
    for step in range(steps + 1):
        value = lowest + span * step / steps
        y = y_of(value)
        draw.line([left - 4, y, left + plot_width, y], fill=(225, 225, 225))
        draw.text((8, y - 6), f"{value:.2f} ms", fill="black")
    for index, count in enumerate(COUNTS):
        draw.text((x_of(index) - 8, top + plot_height + 8), f"N={count}", fill="black")
    for row, (label, colour, summary, phase) in enumerate(series):
        points = [(x_of(i), y_of(summary[count]["extra"][phase])) for i, count in enumerate(COUNTS)]
        draw.line(points, fill=colour, width=3)
        for x, y in points:
            draw.ellipse([x - 4, y - 4, x + 4, y + 4], fill=colour)
        legend_y = top + 10 + 22 * row
        draw.line([width - right + 15, legend_y + 6, width - right + 45, legend_y + 6], fill=colour,
                  width=3)
        draw.text((width - right + 52, legend_y), label, fill="black")
    draw.text((left, 12), "Real host: extra average frame render time of N sources",
              fill="black")
    draw.text((left, height - 24), "sources in the scene (N)", fill="black")
    image.save(path)


def report(arguments):
    before = json.loads(pathlib.Path(arguments.before).read_text())
    after = json.loads(pathlib.Path(arguments.after).read_text())
    summaries = {"before": summarise(before), "after": summarise(after)}
    plot(summaries["before"], summaries["after"], arguments.plot)

    lines = [
        SECTION_BEGIN,
        "",
        f"Host {after.get('host', '?')}, canvas {after['canvas']}, software rendering; "
        f"{after['rounds']} rounds per N, phases alternated in one host run, "
        f"{SAMPLES_PER_PHASE} one-second averages per phase. Made with:",
        "",
        "```",
        arguments.command,
        "```",
        "",
        "Average frame render time (ms) and the extra over no source:",
        "",
        "| N | build | no source | built-in text | Kelvane | extra built-in | extra Kelvane "
        "| ratio |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for count in COUNTS:
        for label, summary in summaries.items():
            row = summary[count]
            lines.append(
                f"| {count} | {label} | {row['frame']['none']:.3f} | {row['frame']['builtin']:.3f} "
                f"| {row['frame']['kelvane']:.3f} | {row['extra']['builtin']:.3f} "
                f"| {row['extra']['kelvane']:.3f} | {row['ratio']:.2f} |"
            )
    lines += [
        "",
        f"Host resident size added per source (KiB), {MEMORY_SOURCES} sources of a kind added to "
        "a scene that already holds one of each:",
        "",
        "| build | built-in text | Kelvane |",
        "|---|---|---|",
    ]
    for label, results in (("before", before), ("after", after)):
        memory = results["resident_per_source"]
        lines.append(
            f"| {label} | {memory['builtin'] / 1024:.0f} | {memory['kelvane'] / 1024:.0f} |"
        )
    plot_path = pathlib.Path(arguments.plot)
    markdown = pathlib.Path(arguments.markdown)
    relative = plot_path.resolve().relative_to(markdown.resolve().parent)
    lines += ["", f"![Extra frame render time by N]({relative.as_posix()})", "", SECTION_END]

    text = markdown.read_text() if markdown.exists() else ""
    section = "\n".join(lines)
    if SECTION_BEGIN in text and SECTION_END in text:
        head, rest = text.split(SECTION_BEGIN, 1)
        tail = rest.split(SECTION_END, 1)[1]
        text = head + section + tail
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section + "\n"
    markdown.write_text(text)
    for count in COUNTS:
        print(
            f"N={count}: ratio before {summaries['before'][count]['ratio']:.2f}, "
            f"after {summaries['after'][count]['ratio']:.2f}"
        )


PROFILE_LINES = ("tick_sources", "render_main_texture", "render_displays")
PROFILE_VARIANTS = {
    "builtin": ("builtin", None),
    "kelvane": ("kelvane", KELVANE_SETTINGS),
    "kelvane-link-only": ("kelvane", {"link": True}),
}


def profile(arguments):
    """Where a frame's time goes with N sources of one kind: the host's own profiler figures of
    the graphics thread (tick, main texture, displays), which it writes to its log as it quits."""
    phase, settings = PROFILE_VARIANTS[arguments.variant]
    name = f"profile-{arguments.variant}"
    with host_harness.running_host(arguments.build_dir, name=name, launcher=[]) as session:
        time.sleep(SETTLE_SECONDS)
        add_sources(session, phase, arguments.count, 0, settings)
        time.sleep(arguments.seconds)
        log_file = session.log_dir / f"{session.name}.host-log-file.txt"
    shown = set()
    for line in log_file.read_text(errors="replace").splitlines():
        for label in PROFILE_LINES:
            if label + ":" in line and label not in shown:
                shown.add(label)
                print(f"{arguments.variant} x{arguments.count}: {line.split(': ', 1)[1].strip()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command_name", required=True)
    measuring = commands.add_parser("measure", help="run the host with one build")
    measuring.add_argument("--build-dir", required=True)
    measuring.add_argument("--label", required=True)
    measuring.add_argument("--output", required=True)
    measuring.add_argument("--rounds", type=int, default=3)
    reporting = commands.add_parser("report", help="write the figures into BENCHMARKS.md")
    reporting.add_argument("--before", required=True)
    reporting.add_argument("--after", required=True)
    reporting.add_argument("--markdown", required=True)
    reporting.add_argument("--plot", required=True)
    reporting.add_argument("--command", required=True, help="the command line to quote")
    profiling = commands.add_parser("profile", help="the host's profiler with N sources of a kind")
    profiling.add_argument("--build-dir", required=True)
    profiling.add_argument("--variant", choices=sorted(PROFILE_VARIANTS), required=True)
    profiling.add_argument("--count", type=int, default=50)
    profiling.add_argument("--seconds", type=float, default=20.0)
    arguments = parser.parse_args()
    {"measure": measure, "report": report, "profile": profile}[arguments.command_name](arguments)


if __name__ == "__main__":
    main()

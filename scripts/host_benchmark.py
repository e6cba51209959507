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
import gzip
import json
import pathlib
import statistics
import subprocess
import time

from kelvane_host import harness as host_harness
from kelvane_host.harness import add_kelvane_input, request

COUNTS = (1, 10, 50)
PHASES = ("none", "builtin", "kelvane", "floor")
KINDS = ("builtin", "kelvane", "floor")
KIND_LABELS = {
    "none": "no source",
    "builtin": 'built-in "Text (FreeType 2)"',
    "kelvane": 'Kelvane (overlay and "link" on)',
    "floor": "floor (fixed vertex buffer)",
}
# The built-in source shows what Kelvane's overlay shows while nothing records: the frame line
# with 0 and the time line, in the same font at the same size.
BUILTIN_KIND = "text_ft2_source_v2"
BUILTIN_SETTINGS = {
    "text": "Frame: 0\nTimestamp: 1766390400.123000",
    "font": {"face": "Roboto", "style": "Black", "size": 30, "flags": 0},
}
KELVANE_SETTINGS = {"showframe": True, "showts": True, "link": True}
FLOOR_KIND = "kelvane_bench_floor"
FLOOR_SETTINGS = {}
# The average frame time is the host's own one-second average: samples a second apart.
SETTLE_SECONDS = 3.0
SAMPLE_INTERVAL = 1.05
SAMPLES_PER_PHASE = 5
PAGE_SIZE = 4096
MEMORY_SOURCES = 20
MEMORY_STEPS = (0, 1, 2, 5, 10, 20, 30, 40, 50)
TICK_COUNT = 50
TICK_SECONDS = 15.0
UPDATE_SECONDS = 12.0
UPDATE_SIZES = (30, 42, 36, 48)
UPDATE_CASES = (("builtin", "none"), ("builtin", "colour"), ("builtin", "size"),
                ("kelvane", "none"), ("kelvane", "colour"), ("kelvane", "size"))

# The graphics thread's profiler sections kept from the tick hosts, by the name shown.
FRAME_SECTIONS = {
    "obs_graphics_thread": "whole frame",
    "tick_sources": "tick_sources",
    "render_main_texture": "render_main_texture",
    "render_video": "render_video",
    "output_frame": "output_frame",
    "gs_flush": "gs_flush",
    "render_displays": "render_displays",
}

SECTION_BEGIN = "<!-- real-host figures: written by scripts/host_benchmark.py -->"
SECTION_END = "<!-- end of real-host figures -->"


# ---------------------------------------------------------------------------------------------
# One host


def resident_bytes(session):
    """The host process's resident set size."""
    with open(f"/proc/{host_harness.host_pid(session)}/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def average_frame_ms(session):
    return float(request(session, "GetStats")["averageFrameRenderTime"])


def add_sources(session, kind, count, tag, kelvane_settings=None, first=0):
    names = []
    for i in range(first, first + count):
        name = f"{kind}-{tag}-{i}"
        if kind == "kelvane":
            settings = dict(kelvane_settings or KELVANE_SETTINGS, name=name, id=f"bench-{name}")
            add_kelvane_input(session, name, settings)
        else:
            request(
                session,
                "CreateInput",
                {
                    "sceneName": "Scene",
                    "inputName": name,
                    "inputKind": BUILTIN_KIND if kind == "builtin" else FLOOR_KIND,
                    "inputSettings": BUILTIN_SETTINGS if kind == "builtin" else FLOOR_SETTINGS,
                    "sceneItemEnabled": True,
                },
            )
        names.append(name)
    return names


def remove_sources(session, names):
    for name in names:
        request(session, "RemoveInput", {"inputName": name})


def installer(build_dir, floor_build_dir):
    """Puts Kelvane and the floor source into the host home's plug-in folder."""
    def install(plugin_prefix):
        for build in (build_dir, floor_build_dir):
            subprocess.run(["cmake", "--install", str(build), "--prefix", str(plugin_prefix)],
                           check=True, stdout=subprocess.DEVNULL)
        for relative in (host_harness.MODULE_PATH, host_harness.EFFECT_PATH,
                         host_harness.FONT_PATH):
            if not (plugin_prefix / relative).is_file():
                raise host_harness.host_error(f"the install left no {plugin_prefix / relative}")
    return install


def fresh_host(arguments, name):
    options = {}
    if getattr(arguments, "home", None):
        # A home of its own, for a run beside another one of the same build.
        options["home"] = pathlib.Path(arguments.home).resolve()
    return host_harness.running_host(
        arguments.build_dir, name=name, launcher=[],
        install=installer(pathlib.Path(arguments.build_dir).resolve(),
                          pathlib.Path(arguments.floor_build_dir).resolve()),
        **options,
    )


def read_profiler(session):
    """Every duration (µs) the host's profiler measured per section name, with its count, from the
    file it wrote as it quit."""
    folder = session.home / ".config" / "obs-studio" / "profiler_data"
    files = sorted(folder.glob("*.csv.gz"))
    if not files:
        raise host_harness.host_error(f"the host wrote no profiler data into {folder}")
    durations = {}
    with gzip.open(files[-1], "rt", encoding="utf-8", errors="replace") as data:
        next(data)
        for line in data:
            fields = line.rstrip("\n").split(",")
            if len(fields) < 8 or fields[5] != "0":
                continue
            durations.setdefault(fields[4], []).append((int(fields[6]), int(fields[7])))
    return durations


def expand(pairs):
    """The durations of a histogram, sorted, one entry per call."""
    values = []
    for value, count in sorted(pairs):
        values.extend([value] * count)
    return values


def distribution(values):
    """Median, mean, 99th percentile and longest of durations in µs."""
    if not values:
        return {"calls": 0}
    ordered = sorted(values)
    return {
        "calls": len(ordered),
        "median_us": statistics.median(ordered),
        "mean_us": statistics.fmean(ordered),
        "p99_us": ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))],
        "max_us": ordered[-1],
    }


# ---------------------------------------------------------------------------------------------
# The measurements, each on a fresh host


def measure_frame(arguments, run_index):
    with fresh_host(arguments, f"bench-{arguments.label}-frame-{run_index}") as session:
        host = request(session, "GetVersion").get("obsVersion", "")
        # The first seconds after start-up are slower than any later ones.
        time.sleep(SETTLE_SECONDS)
        result = {"run": run_index, "host": host, "resident_per_source": {}, "phases": []}
        # Per added source, before anything was removed: freed memory that later sources reuse
        # would hide what they take. One source of each kind first, for what all of a kind share
        # (the built-in one's font list, liblsl, FreeType, a size already shown).
        shared = []
        for kind in ("builtin", "kelvane"):
            shared += add_sources(session, kind, 1, "shared")
        time.sleep(SETTLE_SECONDS)
        for kind in ("builtin", "kelvane"):
            before = resident_bytes(session)
            shared += add_sources(session, kind, MEMORY_SOURCES, "memory")
            time.sleep(SETTLE_SECONDS)
            added = resident_bytes(session) - before
            result["resident_per_source"][kind] = added / MEMORY_SOURCES
        remove_sources(session, shared)
        time.sleep(SETTLE_SECONDS)
        for count in COUNTS:
            for round_index in range(arguments.rounds):
                # A different order each round and host run, so that no phase always follows the
                # same one.
                shift = (run_index + round_index) % len(PHASES)
                for phase in PHASES[shift:] + PHASES[:shift]:
                    names = ([] if phase == "none"
                             else add_sources(session, phase, count, f"{count}-{round_index}"))
                    time.sleep(SETTLE_SECONDS)
                    samples = []
                    for _ in range(SAMPLES_PER_PHASE):
                        time.sleep(SAMPLE_INTERVAL)
                        samples.append(average_frame_ms(session))
                    remove_sources(session, names)
                    result["phases"].append(
                        {"phase": phase, "count": count, "round": round_index, "frame_ms": samples})
                    print(f"{arguments.label} frame run {run_index}: N={count} {phase}: "
                          f"{statistics.mean(samples):.3f} ms", flush=True)
    return result


def measure_tick(arguments, kind, run_index):
    """`tick_sources` with TICK_COUNT sources of a kind (none: the empty scene), held still."""
    with fresh_host(arguments, f"bench-{arguments.label}-tick-{kind}-{run_index}") as session:
        time.sleep(SETTLE_SECONDS)
        if kind != "none":
            add_sources(session, kind, TICK_COUNT, "tick")
        time.sleep(arguments.tick_seconds)
        stats = average_frame_ms(session)
    durations = read_profiler(session)
    ticks = expand(durations.get("tick_sources", []))
    renders = expand(durations.get("render_main_texture", []))
    # The profiler's histogram keeps no order. The start-up and the adding of sources (fewer
    # sources, shorter ticks) come before the held state, whose calls are the as many longest
    # ones as it had frames.
    held = int(arguments.tick_seconds * host_harness.host_profile().fps)
    result = {"kind": kind, "run": run_index, "count": 0 if kind == "none" else TICK_COUNT,
              "tick_sources": distribution(ticks[-held:]),
              "tick_sources_all": distribution(ticks),
              "render_main_texture": distribution(renders[-held:]),
              "sections": {},
              "average_frame_ms": stats}
    # Where the rest of the frame goes: the graphics thread's other sections (the software
    # renderer runs the queued draws when the frame is output or flushed).
    for name, pairs in durations.items():
        shown = FRAME_SECTIONS.get(name.split("(")[0])
        if shown:
            result["sections"][shown] = distribution(expand(pairs)[-held:])
    print(f"{arguments.label} tick run {run_index}: {kind}: tick_sources median "
          f"{result['tick_sources_all'].get('median_us')} µs", flush=True)
    return result


def update_settings(kind, change, index):
    """The settings of the index-th update: a colour or a font size other than the last one's,
    and never the same as the one two before either, since the host may fold the updates that
    arrive within one frame into one."""
    if change == "colour":
        colour = 0xFF000000 | ((index * 0x2F1B3D) & 0xFFFFFF)
        return {"color": colour} if kind == "kelvane" else {"color1": colour, "color2": colour}
    size = UPDATE_SIZES[index % len(UPDATE_SIZES)]
    if kind == "kelvane":
        return {"fontsize": size}
    return {"font": dict(BUILTIN_SETTINGS["font"], size=size)}


def measure_update(arguments, kind, change, run_index):
    """One source of a kind, held for UPDATE_SECONDS; with a change (colour or font size), the
    settings changed twice a frame all that time, so that nearly every tick runs one update, and
    without one (change "none"), the same schedule with no update: the control. An update's cost
    is the median tick of a run with updates less that of the control of the same round."""
    name_tag = f"bench-{arguments.label}-update-{kind}-{change}-{run_index}"
    interval = 0.5 / host_harness.host_profile().fps
    sent = 0
    with fresh_host(arguments, name_tag) as session:
        time.sleep(SETTLE_SECONDS)
        (name,) = add_sources(session, kind, 1, "update")
        time.sleep(1.0)
        deadline = time.monotonic() + UPDATE_SECONDS
        next_send = time.monotonic()
        while time.monotonic() < deadline:
            if change != "none":
                request(session, "SetInputSettings",
                        {"inputName": name, "inputSettings": update_settings(kind, change, sent),
                         "overlay": True})
                sent += 1
            next_send += interval
            time.sleep(max(0.0, next_send - time.monotonic()))
    ticks = expand(read_profiler(session).get("tick_sources", []))
    # The start-up and the source's first second come before the held state; its frames are the
    # as many longest ticks (updates only lengthen them).
    held = int(UPDATE_SECONDS * host_harness.host_profile().fps)
    result = {"kind": kind, "change": change, "run": run_index, "updates": sent,
              "tick_sources": distribution(ticks[-held:])}
    print(f"{arguments.label} update run {run_index}: {kind} {change}: median tick "
          f"{result['tick_sources'].get('median_us')} µs, {sent} updates", flush=True)
    return result


def measure_memory_steps(arguments, kind, run_index):
    with fresh_host(arguments, f"bench-{arguments.label}-memory-{kind}-{run_index}") as session:
        time.sleep(SETTLE_SECONDS)
        readings = []
        added = 0
        for step in MEMORY_STEPS:
            if step > added:
                add_sources(session, kind, step - added, "steps", first=added)
                added = step
            time.sleep(2.0)
            readings.append({"count": step, "resident_bytes": resident_bytes(session)})
    print(f"{arguments.label} memory run {run_index}: {kind}: "
          f"{(readings[-1]['resident_bytes'] - readings[0]['resident_bytes']) / 2**20:.1f} MiB "
          f"for {MEMORY_STEPS[-1]}", flush=True)
    return {"kind": kind, "run": run_index, "readings": readings}


def run(arguments):
    output = pathlib.Path(arguments.output)
    profile = host_harness.host_profile()
    results = {
        "label": arguments.label,
        "revision": arguments.revision,
        "canvas": f"{profile.base_width}x{profile.base_height} at {profile.fps} fps",
        "rounds": arguments.rounds,
        "tick_seconds": arguments.tick_seconds,
        "frame_runs": [], "ticks": [], "updates": [], "memory": [],
    }
    parts = set(arguments.parts.split(","))

    def save():
        output.write_text(json.dumps(results, indent=1) + "\n")

    def guarded(measurement, *values):
        """A host that fails is reported and left out; the other runs go on."""
        try:
            return measurement(arguments, *values)
        except (host_harness.host_error, OSError, KeyError, ValueError,
                subprocess.CalledProcessError) as error:
            print(f"{arguments.label}: {measurement.__name__}{values} failed: {error}",
                  flush=True)
            results.setdefault("failures", []).append(f"{measurement.__name__}{values}: {error}")
            return None

    # Host runs of each kind taken in turn, so that a slow stretch of the machine spreads over all.
    for run_index in range(arguments.first_run, arguments.first_run + arguments.host_runs):
        if "frame" in parts:
            frame = guarded(measure_frame, run_index)
            if frame:
                results["host"] = frame["host"]
                results["frame_runs"].append(frame)
            save()
        measurements = []
        if "tick" in parts:
            measurements += [("ticks", measure_tick, (kind, run_index))
                             for kind in ("none",) + KINDS]
        if "update" in parts:
            measurements += [("updates", measure_update, (kind, change, run_index))
                             for kind, change in UPDATE_CASES]
        if "memory" in parts:
            measurements += [("memory", measure_memory_steps, (kind, run_index))
                             for kind in ("builtin", "kelvane")]
        for key, measurement, values in measurements:
            figures = guarded(measurement, *values)
            if figures:
                results[key].append(figures)
            save()
    save()


def merge(arguments):
    """One file from several runs of one build (`run --first-run` numbers them apart); the first
    file's description is kept. Updates in the quarter-second form go with the second estimate."""
    merged = None
    for path in arguments.inputs:
        results = json.loads(pathlib.Path(path).read_text())
        if merged is None:
            merged = dict(results, frame_runs=[], ticks=[], updates=[], memory=[],
                          updates_sparse=[], failures=[])
        for key in ("frame_runs", "ticks", "memory", "updates_sparse", "failures"):
            merged[key] += results.get(key, [])
        for row in results.get("updates", []):
            merged["updates_sparse" if "update_us" in row else "updates"].append(row)
        merged.setdefault("host", results.get("host"))
        if results.get("host"):
            merged["host"] = results["host"]
    pathlib.Path(arguments.output).write_text(json.dumps(merged, indent=1) + "\n")


# ---------------------------------------------------------------------------------------------
# Summaries


def spread(values, digits=2):
    """Median with the lowest and highest value, as text."""
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.{digits}f}"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f} to {max(values):.{digits}f})")


def frame_summary(results):
    """Per N: each host run's mean frame time of each phase, the extras over no source and the
    ratios; and the median over the runs."""
    summary = {}
    for count in COUNTS:
        per_run = []
        for frame_run in results.get("frame_runs", []):
            rows = [row for row in frame_run["phases"] if row["count"] == count]
            frame = {}
            for phase in PHASES:
                samples = [s for row in rows if row["phase"] == phase for s in row["frame_ms"]]
                if samples:
                    frame[phase] = statistics.mean(samples)
            if "none" not in frame:
                continue
            extra = {kind: frame[kind] - frame["none"] for kind in KINDS if kind in frame}
            ratio = {}
            if extra.get("builtin", 0) > 0:
                ratio["kelvane"] = extra.get("kelvane", float("nan")) / extra["builtin"]
                ratio["floor"] = extra.get("floor", float("nan")) / extra["builtin"]
            if extra.get("floor", 0) > 0:
                ratio["over_floor"] = extra.get("kelvane", float("nan")) / extra["floor"]
            per_run.append({"frame": frame, "extra": extra, "ratio": ratio})
        if not per_run:
            continue

        def median_of(key, kind):
            values = [run[key][kind] for run in per_run if kind in run[key]]
            return statistics.median(values) if values else float("nan")

        summary[count] = {
            "runs": per_run,
            "frame": {phase: median_of("frame", phase) for phase in PHASES},
            "extra": {kind: median_of("extra", kind) for kind in KINDS},
            "ratios": {kind: [run["ratio"][kind] for run in per_run if kind in run["ratio"]]
                       for kind in ("kelvane", "floor", "over_floor")},
        }
    return summary


def tick_summary(results):
    """Per kind: `tick_sources` per frame (median of the held state) in each host run, and per
    source over the same run's host without sources."""
    by_run = {}
    for row in results.get("ticks", []):
        by_run.setdefault(row["run"], {})[row["kind"]] = row
    summary = {kind: {"per_frame": [], "per_source": [], "render": []} for kind in KINDS}
    for rows in by_run.values():
        none = rows.get("none")
        for kind in KINDS:
            row = rows.get(kind)
            if not row or not row["tick_sources"].get("calls"):
                continue
            summary[kind]["per_frame"].append(row["tick_sources"]["median_us"])
            summary[kind]["render"].append(row["render_main_texture"].get("median_us", 0.0))
            if none and none["tick_sources"].get("calls"):
                summary[kind]["per_source"].append(
                    (row["tick_sources"]["median_us"] - none["tick_sources"]["median_us"])
                    / row["count"])
    summary["none"] = [rows["none"]["tick_sources"]["median_us"] for rows in by_run.values()
                       if "none" in rows]
    # The same hosts' whole frame (the profiler's median of the graphics thread's loop): its
    # extra over the empty scene, Kelvane over built-in, per run that kept the sections.
    summary["frame_ratio"] = []
    for rows in by_run.values():
        frames = {kind: rows[kind]["sections"]["whole frame"]["median_us"] for kind in rows
                  if rows[kind].get("sections", {}).get("whole frame", {}).get("calls")}
        if all(kind in frames for kind in ("none", "builtin", "kelvane")) and \
                frames["builtin"] > frames["none"]:
            summary["frame_ratio"].append(
                (frames["kelvane"] - frames["none"]) / (frames["builtin"] - frames["none"]))
    return summary


def update_summary(results):
    """Per kind and change: the median tick of each round's run with updates less that of the
    same round's control, in µs."""
    by_run = {}
    for row in results.get("updates", []):
        if "tick_sources" in row:
            by_run.setdefault(row["run"], {})[(row["kind"], row["change"])] = row
    summary = {}
    for rows in by_run.values():
        for (kind, change), row in rows.items():
            control = rows.get((kind, "none"))
            if change == "none" or not control or not row["tick_sources"].get("calls"):
                continue
            summary.setdefault((kind, change), []).append(
                row["tick_sources"]["median_us"] - control["tick_sources"]["median_us"])
    return summary


def sparse_update_summary(results):
    """The earlier estimate, where present: one update every quarter second, the median of the as
    many longest ticks less the median tick."""
    summary = {}
    for row in results.get("updates_sparse", []):
        summary.setdefault((row["kind"], row["change"]), []).append(row["update_us"])
    return summary


def memory_summary(results):
    """Resident size added per source (KiB) in each frame run; and the median resident size over
    the host's own (MiB) at each step of the step runs."""
    per_source = {kind: [run["resident_per_source"][kind] / 1024
                         for run in results.get("frame_runs", [])
                         if kind in run.get("resident_per_source", {})]
                  for kind in ("builtin", "kelvane")}
    steps = {}
    for row in results.get("memory", []):
        base = row["readings"][0]["resident_bytes"]
        for reading in row["readings"]:
            steps.setdefault(row["kind"], {}).setdefault(reading["count"], []).append(
                (reading["resident_bytes"] - base) / 2**20)
    curves = {kind: {count: statistics.median(values) for count, values in by_count.items()}
              for kind, by_count in steps.items()}
    return per_source, curves


# ---------------------------------------------------------------------------------------------
# The plot: render time against N beside memory against N


PLOT_NAMES = {"builtin": "built-in text", "kelvane": "Kelvane", "floor": "floor"}


def plot(builds, path):
    """Drawn with Pillow, which the tests already need."""
    from PIL import Image, ImageDraw

    panel_width, height = 470, 440
    width = 2 * panel_width + 40
    image = Image.new("RGB", (width, height), "white")
    draw = ImageDraw.Draw(image)
    colours = {"builtin": (110, 110, 110), "kelvane": (200, 40, 40), "floor": (40, 140, 60)}

    def panel(origin, title, unit, series, x_values, x_labels):
        left, top = origin + 70, 40
        plot_width, plot_height = panel_width - 90, height - 150
        values = [v for _, _, points in series for _, v in points]
        if not values:
            return
        highest, lowest = max(values), min(0.0, min(values))
        span = max(highest - lowest, 1e-6)
        x_span = max(x_values) - min(x_values)

        def x_of(x):
            return left + plot_width * (x - min(x_values)) / x_span

        def y_of(v):
            return top + plot_height * (highest - v) / span

        draw.text((origin + 10, 12), title, fill="black")
        draw.rectangle([left, top, left + plot_width, top + plot_height], outline="black")
        for step in range(6):
            v = lowest + span * step / 5
            draw.line([left - 4, y_of(v), left + plot_width, y_of(v)], fill=(228, 228, 228))
            draw.text((origin + 4, y_of(v) - 6), f"{v:.1f} {unit}", fill="black")
        for x in x_labels:
            draw.text((x_of(x) - 6, top + plot_height + 6), str(x), fill="black")
        draw.text((left, top + plot_height + 22), "sources in the scene (N)", fill="black")
        for row, (label, (colour, dashed), points) in enumerate(series):
            xy = [(x_of(x), y_of(v)) for x, v in points]
            if dashed:
                for (x0, y0), (x1, y1) in zip(xy, xy[1:]):
                    pieces = 12
                    for i in range(0, pieces, 2):
                        draw.line([x0 + (x1 - x0) * i / pieces, y0 + (y1 - y0) * i / pieces,
                                   x0 + (x1 - x0) * (i + 1) / pieces,
                                   y0 + (y1 - y0) * (i + 1) / pieces], fill=colour, width=3)
            elif len(xy) > 1:
                draw.line(xy, fill=colour, width=3)
            for x, y in xy:
                draw.ellipse([x - 3, y - 3, x + 3, y + 3], fill=colour)
            legend_y = top + plot_height + 44 + 16 * (row // 2)
            legend_x = left + (row % 2) * 200
            draw.line([legend_x, legend_y + 6, legend_x + 24, legend_y + 6], fill=colour, width=3)
            draw.text((legend_x + 30, legend_y), label, fill="black")

    render_series, memory_series = [], []
    for label, (frames, curves) in builds.items():
        dashed = label == "before"
        for kind in KINDS:
            # NaN (a kind without figures) is not equal to itself.
            points = [(count, frames[count]["extra"][kind]) for count in COUNTS
                      if count in frames
                      and frames[count]["extra"][kind] == frames[count]["extra"][kind]]
            if points:
                render_series.append((f"{PLOT_NAMES[kind]}, {label}", (colours[kind], dashed),
                                      points))
            if kind in curves:
                memory_series.append((f"{PLOT_NAMES[kind]}, {label}", (colours[kind], dashed),
                                      sorted(curves[kind].items())))
    panel(0, "Extra average frame time of N sources (median of host runs)", "ms",
          render_series, list(COUNTS), list(COUNTS))
    panel(panel_width + 40, "Host resident size added by N sources", "MiB", memory_series,
          list(MEMORY_STEPS), [0, 10, 20, 30, 40, 50])
    image.save(path)


# ---------------------------------------------------------------------------------------------
# The section of BENCHMARKS.md


def targets(frames, ticks, updates, sparse_updates, memories):
    """Each target's text and a function giving a build's figure and whether it is met."""
    def ratio_at(count, limit):
        def judge(label):
            ratios = frames[label].get(count, {}).get("ratios", {}).get("kelvane", [])
            if not ratios:
                return "-"
            value = statistics.median(ratios)
            return f"{value:.2f}: {'met' if value <= limit else 'not met'}"
        return judge

    def colour_update(label):
        figures = updates[label] or sparse_updates[label]
        own = figures.get(("kelvane", "colour"), [])
        builtin = figures.get(("builtin", "colour"), [])
        if not own or not builtin:
            return "-"
        more = statistics.median(own) - statistics.median(builtin)
        return f"{more:+.0f} µs: {'met' if more <= 50 else 'not met'}"

    def memory_per_source(label):
        values = memories[label][0]["kelvane"]
        if not values:
            return "-"
        value = statistics.median(values) * 1024 / 1e6
        return f"{value:.1f} MB: {'met' if value <= 1.5 else 'not met'}"

    def profiled_ratio(label):
        ratios = ticks[label]["frame_ratio"]
        if not ratios:
            return "-"
        value = statistics.median(ratios)
        return f"{spread(ratios)}: {'met' if value <= 1.0 else 'not met'}"

    return [
        ("N = 10: extra frame time, Kelvane over built-in, ≤ 0.9", ratio_at(10, 0.9)),
        ("N = 50: the same ratio ≤ 1.0", ratio_at(50, 1.0)),
        ("N = 50, the same from the profiler's median whole frame (tick hosts) ≤ 1.0",
         profiled_ratio),
        ("colour change ≤ 50 µs more than the built-in source's", colour_update),
        ("resident size per added source of a size shown ≤ 1.5 MB", memory_per_source),
    ]


# The stand-in's cases that the real-host figures are read beside: name, row text.
STANDIN_ROWS = (
    ("video_tick/overlay:1/link:1/consumer:0", "tick, overlay and link on"),
    ("video_tick_and_render_text_alone", "whole frame, text alone, linked (the real-host sources)"),
    ("floor_frame/shade:0", "floor: the text's vertex data written and uploaded"),
    ("video_tick_and_render", "whole frame, outline and shadow, linked"),
    ("floor_frame/shade:1", "floor: both buffers written and uploaded"),
    ("update_changing_colour", "update changing only the colour, and the tick after it"),
    ("update_changing_font_size", "update changing the font size, and the tick after it"),
    ("update_with_overlay_on", "update with the overlay on, nothing changed"),
)


def standin_medians(path):
    """Benchmark name to its median real time in ns, from Google Benchmark's JSON output."""
    if not path or not pathlib.Path(path).is_file():
        return None
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    medians = {}
    for row in json.loads(pathlib.Path(path).read_text()).get("benchmarks", []):
        if row.get("aggregate_name", "median") != "median":
            continue
        name = row.get("run_name", row["name"])
        medians[name] = row["real_time"] * scale[row.get("time_unit", "ns")]
    return medians


def duration_text(nanoseconds):
    if nanoseconds is None:
        return "-"
    if nanoseconds >= 1e6:
        return f"{nanoseconds / 1e6:.2f} ms"
    if nanoseconds >= 1e3:
        return f"{nanoseconds / 1e3:.2f} µs"
    return f"{nanoseconds:.0f} ns"


def standin_lines(arguments):
    before = standin_medians(arguments.standin_before)
    if before is None:
        return []
    after = standin_medians(arguments.standin_after)
    lines = [
        "",
        "The same work on the host stand-in (Google Benchmark, medians of 5 repetitions, one "
        "iteration one frame or one update of one instance; see the stand-in section above):",
        "",
        "| per instance | before | after |",
        "|---|---|---|",
    ]
    for name, text in STANDIN_ROWS:
        lines.append(f"| {text} | {duration_text(before.get(name))} | "
                     + (duration_text(after.get(name)) if after is not None
                        else "not measured yet") + " |")
    return lines


def report(arguments):
    loaded = {"before": json.loads(pathlib.Path(arguments.before).read_text())}
    if arguments.after and pathlib.Path(arguments.after).is_file():
        loaded["after"] = json.loads(pathlib.Path(arguments.after).read_text())
    labels = ("before", "after")

    frames = {label: frame_summary(results) for label, results in loaded.items()}
    ticks = {label: tick_summary(results) for label, results in loaded.items()}
    updates = {label: update_summary(results) for label, results in loaded.items()}
    memories = {label: memory_summary(results) for label, results in loaded.items()}
    plot({label: (frames[label], memories[label][1]) for label in loaded}, arguments.plot)

    def described(label):
        results = loaded.get(label)
        if not results:
            return f"- **{label}**: not measured yet."
        return (f"- **{label}**: revision `{results.get('revision') or '?'}`, "
                f"{len(results.get('frame_runs', []))} host runs of the frame phases "
                f"({results.get('rounds', 1)} round each), "
                f"{len({row['run'] for row in results.get('ticks', [])})} of the tick profile, "
                f"{len({row['run'] for row in results.get('updates', [])})} of the updates, "
                f"{len({row['run'] for row in results.get('memory', [])})} of memory against N.")

    def cell(label, text):
        return text if label in loaded else "not measured yet"

    first = next(iter(loaded.values()))
    lines = [
        SECTION_BEGIN,
        "",
        f"Host {first.get('host', '?')}, canvas {first['canvas']}, software rendering; every "
        "figure from fresh hosts, medians over the host runs with the lowest and highest run in "
        "brackets. The floor is bench/floor_source: per frame it writes a fixed vertex buffer of "
        "the overlay's size and layout (222 vertices, the text and its black copy), uploads what "
        "it draws and draws it as many passes (here one: no outline, no shadow), and nothing "
        "else. Made with:",
        "",
        "```",
        arguments.command,
        "```",
        "",
        described("before"),
        described("after"),
        "",
        "Extra average frame time of N sources over the host without sources, and its ratios to "
        "the built-in text source's and to the floor's (per host run, then the median; at N = 1 "
        "the extra is within the host's noise):",
        "",
        "| N | build | no source (ms) | extra built-in (ms) | extra Kelvane (ms) "
        "| extra floor (ms) "
        "| ratio Kelvane | ratio floor | Kelvane over floor |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for count in COUNTS:
        for label in labels:
            row = frames.get(label, {}).get(count)
            if not row:
                lines.append(f"| {count} | {label} | {cell(label, '-')} | | | | | | |")
                continue
            lines.append(
                f"| {count} | {label} | {row['frame']['none']:.3f} | {row['extra']['builtin']:.3f} "
                f"| {row['extra']['kelvane']:.3f} | {row['extra']['floor']:.3f} "
                f"| {spread(row['ratios']['kelvane'])} | {spread(row['ratios']['floor'])} "
                f"| {spread(row['ratios']['over_floor'])} |")
    lines += [
        "",
        f"The host's own profiler, {TICK_COUNT} sources of a kind held for "
        f"{int(first.get('tick_seconds', TICK_SECONDS))} s: `tick_sources` per frame (median), "
        "and per source over the same host run's empty scene (µs):",
        "",
        "| build | empty scene, per frame | built-in per frame | per source | Kelvane per frame "
        "| per source | floor per frame | per source |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for label in labels:
        summary = ticks.get(label)
        if not summary:
            lines.append(f"| {label} | not measured yet | | | | | | |")
            continue
        cells = [spread(summary["none"], 0)]
        for kind in KINDS:
            cells += [spread(summary[kind]["per_frame"], 0),
                      spread(summary[kind]["per_source"], 1)]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    lines += [
        "",
        f"The same hosts' `render_main_texture` per frame (median, ms), {TICK_COUNT} sources:",
        "",
        "| build | built-in | Kelvane | floor |",
        "|---|---|---|---|",
    ]
    for label in labels:
        summary = ticks.get(label)
        if not summary:
            lines.append(f"| {label} | not measured yet | | |")
            continue
        lines.append(f"| {label} | " + " | ".join(
            spread([value / 1000 for value in summary[kind]["render"]], 3) for kind in KINDS)
            + " |")
    section_rows = []
    for label in labels:
        for kind in ("none",) + KINDS:
            rows = [row for row in loaded.get(label, {}).get("ticks", [])
                    if row["kind"] == kind and row.get("sections")]
            if rows:
                section_rows.append((label, kind, rows))
    if section_rows:
        names = list(FRAME_SECTIONS.values())
        lines += [
            "",
            f"Where the graphics thread's frame goes in those hosts ({TICK_COUNT} sources; median "
            "per frame in ms, over the host runs that kept these sections; `output_frame` holds "
            "`render_video` and `gs_flush`, where the software renderer runs the queued draws):",
            "",
            "| build | sources | " + " | ".join(f"`{name}`" for name in names) + " |",
            "|---|---|" + "---|" * len(names),
        ]
        for label, kind, rows in section_rows:
            cells = []
            for name in names:
                values = [row["sections"][name]["median_us"] / 1000 for row in rows
                          if row["sections"].get(name, {}).get("calls")]
                cells.append(f"{statistics.median(values):.3f}" if values else "-")
            lines.append(f"| {label} | {KIND_LABELS[kind]} | " + " | ".join(cells) + " |")
    lines += [
        "",
        "An update, on the graphics thread in the tick where the host runs it: one source held "
        f"for {int(UPDATE_SECONDS)} s while its colour (or font size) is changed twice a frame, "
        "so that nearly every tick runs one update (updates that arrive within one frame are "
        "run as one); the median tick less that of the same round's host with the source and "
        "no updates (µs per update):",
        "",
        "| build | built-in, colour | built-in, font size | Kelvane, colour | Kelvane, font size |",
        "|---|---|---|---|---|",
    ]
    keys = (("builtin", "colour"), ("builtin", "size"), ("kelvane", "colour"), ("kelvane", "size"))
    for label in labels:
        summary = updates.get(label)
        if summary is None:
            lines.append(f"| {label} | not measured yet | | | |")
            continue
        lines.append(f"| {label} | " + " | ".join(spread(summary.get(key, []), 0)
                                                  for key in keys) + " |")
    sparse = {label: sparse_update_summary(results) for label, results in loaded.items()}
    if any(sparse.values()):
        lines += [
            "",
            "The same from updates a quarter second apart (40 to one source): the median of the "
            "40 longest ticks less the median tick (µs per update):",
            "",
            "| build | built-in, colour | built-in, font size | Kelvane, colour "
            "| Kelvane, font size |",
            "|---|---|---|---|---|",
        ]
        for label in labels:
            if sparse.get(label):
                lines.append(f"| {label} | " + " | ".join(
                    spread(sparse[label].get(key, []), 0) for key in keys) + " |")
    lines += [
        "",
        f"Host resident size added per source (KiB), {MEMORY_SOURCES} sources of a kind added to "
        "a scene that already shows one of each (so of a size already shown):",
        "",
        "| build | built-in text | Kelvane |",
        "|---|---|---|",
    ]
    for label in labels:
        if label not in memories:
            lines.append(f"| {label} | not measured yet | |")
            continue
        per_source = memories[label][0]
        lines.append(f"| {label} | {spread(per_source['builtin'], 0)} | "
                     f"{spread(per_source['kelvane'], 0)} |")
    lines += standin_lines(arguments)
    lines += [
        "",
        "Against the targets (medians over the host runs):",
        "",
        "| target | " + " | ".join(labels) + " |",
        "|---|" + "---|" * len(labels),
    ]
    for text, judge in targets(frames, ticks, updates, sparse, memories):
        lines.append(f"| {text} | " + " | ".join(
            judge(label) if label in loaded else "not measured yet" for label in labels) + " |")
    plot_path = pathlib.Path(arguments.plot)
    markdown = pathlib.Path(arguments.markdown)
    relative = plot_path.resolve().relative_to(markdown.resolve().parent)
    lines += ["", f"![Extra frame time and resident size by N]({relative.as_posix()})", "",
              SECTION_END]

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
        for label in loaded:
            if count in frames[label]:
                ratios = frames[label][count]["ratios"]["kelvane"]
                print(f"N={count} {label}: ratio {spread(ratios)}")


# ---------------------------------------------------------------------------------------------
# The profiler's own lines, for a look at one case


PROFILE_LINES = ("tick_sources", "render_main_texture", "render_displays")
PROFILE_VARIANTS = {
    "builtin": ("builtin", None),
    "kelvane": ("kelvane", KELVANE_SETTINGS),
    "kelvane-link-only": ("kelvane", {"link": True}),
    "floor": ("floor", None),
}


def profile(arguments):
    """Where a frame's time goes with N sources of one kind: the host's own profiler figures of
    the graphics thread (tick, main texture, displays), which it writes to its log as it quits."""
    kind, settings = PROFILE_VARIANTS[arguments.variant]
    with fresh_host(arguments, f"profile-{arguments.variant}") as session:
        time.sleep(SETTLE_SECONDS)
        add_sources(session, kind, arguments.count, "profile", settings)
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
    running = commands.add_parser("run", help="every measurement with one build, fresh hosts")
    running.add_argument("--build-dir", required=True)
    running.add_argument("--floor-build-dir", required=True)
    running.add_argument("--label", required=True)
    running.add_argument("--revision", default="")
    running.add_argument("--output", required=True)
    running.add_argument("--host-runs", type=int, default=3)
    running.add_argument("--first-run", type=int, default=0,
                         help="the first host run's number, to add runs to an earlier file")
    running.add_argument("--rounds", type=int, default=1, help="frame rounds per N and host run")
    running.add_argument("--tick-seconds", type=float, default=TICK_SECONDS)
    running.add_argument("--parts", default="frame,tick,update,memory")
    running.add_argument("--home", help="a throw-away host home instead of the build's")
    reporting = commands.add_parser("report", help="write the figures into BENCHMARKS.md")
    reporting.add_argument("--before", required=True)
    reporting.add_argument("--after", help="left out, or a missing file: not measured yet")
    reporting.add_argument("--markdown", required=True)
    reporting.add_argument("--plot", required=True)
    reporting.add_argument("--command", required=True, help="the command line to quote")
    reporting.add_argument("--standin-before", help="Google Benchmark JSON of the before build")
    reporting.add_argument("--standin-after", help="Google Benchmark JSON of the after build")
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
    {"run": run, "report": report, "profile": profile, "merge": merge}[
        arguments.command_name](arguments)


if __name__ == "__main__":
    main()

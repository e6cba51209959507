"""The benchmark's host runs: each measurement on a fresh host, its raw figures as JSON."""

import gzip
import json
import pathlib
import statistics
import subprocess
import time

from kelvane_host import harness as host_harness
from kelvane_host.benchmark.cases import (
    BUILTIN_KIND, BUILTIN_SETTINGS, COUNTS, FLOOR_KIND, FLOOR_SETTINGS, FRAME_SECTIONS,
    KELVANE_SETTINGS, KINDS, MEMORY_SOURCES, MEMORY_STEPS, PAGE_SIZE, PHASES, PROFILE_LINES,
    PROFILE_VARIANTS, SAMPLES_PER_PHASE, SAMPLE_INTERVAL, SETTLE_SECONDS, TICK_COUNT, UPDATE_CASES,
    UPDATE_SECONDS, UPDATE_SIZES,
)
from kelvane_host.benchmark.summaries import distribution, expand
from kelvane_host.harness import add_kelvane_input, request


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
# The profiler's own lines, for a look at one case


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

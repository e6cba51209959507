"""Hours of a lab session in the real host, and what the host process holds meanwhile.

`run` starts one host headless (kelvane_host.harness) in a home of its own and drives
it with the lab schedule for a given time:

- recording throughout;
- Kelvane: one source with overlay, "link" and "autostart", two LSL consumers reading it the
  whole time (their arrival starts the recording); the control: the host's own text source
  ("Text (FreeType 2)") with the same two lines, the recording started over the websocket;
- a settings change every SETTINGS_INTERVAL seconds, in turn colour, font size and the two text
  switches (Kelvane's "showframe"/"showts", the text source's two lines);
- a second source of the same kind added every SECOND_SOURCE_INTERVAL seconds and removed again
  half-way to the next.

Every SAMPLE_INTERVAL seconds it writes one CSV line with the host process's resident size
(VmRSS), open descriptors and threads, the work done so far and the consumers' sample counts,
flushed at once so that the file can be read (and plotted) while the run goes on.

`heap` compares two heap profiles of runs killed at different times (run --heaptrack
--kill-at-end): what the host held at the end of the longer run and not of the shorter one,
summed by the first functions of the allocating call stack.

`plot` draws resident size, descriptors and threads of every CSV in a folder against time into a
PNG (Pillow) and prints a linear fit of each after the first FIT_SKIP_SECONDS, in MB/h.

Run through scripts/soak.sh, which runs both at once, each in a private network namespace.
"""

import argparse
import contextlib
import csv
import math
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import threading
import time

from kelvane_host import figures
from kelvane_host import harness as host_harness

REPO_ROOT = host_harness.REPO_ROOT

SAMPLE_INTERVAL = 5.0
# The lab schedule: 400 settings changes and 20 second sources in 20 minutes.
SETTINGS_INTERVAL = 3.0
SECOND_SOURCE_INTERVAL = 60.0
RECORD_TIMEOUT = 60.0
FIT_SKIP_SECONDS = 120.0
SOURCE_NAME = "soak"
SECOND_NAME = "soak-second"
STREAM_ID = "soak-frames"
FONT_SIZES = (20, 30, 42, 56)
BUILTIN_KIND = "text_ft2_source_v2"
BUILTIN_LINES = ("Frame: 0", "Timestamp: 1766390400.123000")
COLUMNS = (
    "elapsed_s", "rss_kib", "fds", "threads", "settings_changes", "sources_added",
    "recording", "samples_first", "samples_second",
)


class stopping(Exception):
    """SIGTERM or SIGINT: end the run early, cleanly."""


# ---------------------------------------------------------------------------------------------
# What the host process holds


def process_figures(pid):
    """(resident KiB, open descriptors, threads) of a live process."""
    rss = threads = None
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd")), threads


# ---------------------------------------------------------------------------------------------
# The two kinds of source


class kelvane_kind:
    name = "kelvane"

    def settings(self, step, second=False):
        """The source's settings after `step` changes."""
        settings = {
            "link": True,
            "autostart": not second,
            "id": f"{STREAM_ID}-second" if second else STREAM_ID,
            "name": "OBS",
            "showframe": True,
            "showts": True,
            "fontsize": 30,
            "color": 0xFFFFFFFF,
        }
        return settings

    def change(self, step, rng):
        """The settings change number `step`: colour, font size, then each text switch."""
        turn = step % 4
        if turn == 0:
            return {"color": 0xFF000000 | rng.randrange(1 << 24)}
        if turn == 1:
            return {"fontsize": FONT_SIZES[(step // 4) % len(FONT_SIZES)]}
        # Both switches go off in one round of four changes and on again in the next: the
        # overlay is wholly off for a while, as a lab that hides the text during a run has it.
        off = (step // 4) % 2 == 0
        return {"showframe" if turn == 2 else "showts": not off}

    def add(self, session, name, settings):
        host_harness.add_kelvane_input(session, name, settings)


class builtin_kind:
    name = "builtin"

    def __init__(self):
        self.lines = [True, True]
        self.size = 30

    def text(self):
        shown = [line for line, on in zip(BUILTIN_LINES, self.lines) if on]
        return "\n".join(shown)

    def font(self):
        return {"face": "Roboto", "style": "Black", "size": self.size, "flags": 0}

    def settings(self, step, second=False):
        return {"text": "\n".join(BUILTIN_LINES), "font": self.font(),
                "color1": 0xFFFFFFFF, "color2": 0xFFFFFFFF}

    def change(self, step, rng):
        turn = step % 4
        if turn == 0:
            colour = 0xFF000000 | rng.randrange(1 << 24)
            return {"color1": colour, "color2": colour}
        if turn == 1:
            self.size = FONT_SIZES[(step // 4) % len(FONT_SIZES)]
            return {"font": self.font()}
        self.lines[turn - 2] = (step // 4) % 2 != 0
        return {"text": self.text()}

    def add(self, session, name, settings):
        host_harness.request(
            session, "CreateInput",
            {"sceneName": "Scene", "inputName": name, "inputKind": BUILTIN_KIND,
             "inputSettings": settings, "sceneItemEnabled": True},
        )


KINDS = {"kelvane": kelvane_kind, "builtin": builtin_kind}


# ---------------------------------------------------------------------------------------------
# LSL consumers


class consumer:
    """An inlet on the stream, pulled on a thread of its own until stopped."""

    def __init__(self, info):
        import pylsl

        self.inlet = pylsl.StreamInlet(info, max_buflen=60)
        self.inlet.open_stream(timeout=30.0)
        self.samples = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.pull, daemon=True)
        self.thread.start()

    def pull(self):
        while not self.done.is_set():
            chunk, _ = self.inlet.pull_chunk(timeout=0.5, max_samples=4096)
            self.samples += len(chunk)

    def stop(self):
        self.done.set()
        self.thread.join(5.0)
        with contextlib.suppress(Exception):
            self.inlet.close_stream()


# ---------------------------------------------------------------------------------------------
# A run


def install_into(build_dir):
    """`cmake --install` of the build into a plug-in folder of the soak's own home."""

    def install(prefix):
        result = subprocess.run(
            ["cmake", "--install", str(build_dir), "--prefix", str(prefix)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False,
        )
        if result.returncode != 0:
            raise host_harness.host_error(f"cmake --install failed:\n{result.stdout}")

    return install


def recording_active(session):
    return bool(host_harness.request(session, "GetRecordStatus")["outputActive"])


def run(arguments):
    out_dir = pathlib.Path(arguments.out_dir).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    kind = KINDS[arguments.kind]()
    home = out_dir / f"{kind.name}-home"
    lsl_config = host_harness.write_lsl_config(out_dir / f"{kind.name}-lsl_api.cfg")
    os.environ.update(host_harness.lsl_environment(lsl_config))

    def on_signal(number, frame):
        raise stopping()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    install = install_into(arguments.build_dir) if kind.name == "kelvane" else (lambda prefix: None)
    rng = random.Random(16)
    consumers = []
    csv_path = out_dir / f"{kind.name}.csv"
    # The host itself, or under heaptrack for a heap profile of the run: under gdb (the tests'
    # default) the host would be slower to start threads, and resident size is what is measured.
    launcher = []
    if arguments.heaptrack:
        launcher = ["heaptrack", "-o", str(out_dir / f"heaptrack-{kind.name}")]
    session = host_harness.start_session(
        arguments.build_dir, name=f"soak-{kind.name}", log_dir=out_dir, lsl_config=lsl_config,
        install=install, home=home, launcher=launcher,
    )
    outcome = "finished"
    try:
        kind.add(session, SOURCE_NAME, kind.settings(0))
        if kind.name == "kelvane":
            stream = host_harness.resolve_streams("source_id", STREAM_ID, timeout=30.0)[0]
            consumers = [consumer(stream), consumer(stream)]
            deadline = time.monotonic() + RECORD_TIMEOUT
            while not recording_active(session) and time.monotonic() < deadline:
                time.sleep(0.5)
            if not recording_active(session):
                raise host_harness.host_error("two consumers did not start the recording")
        else:
            host_harness.start_recording(session)

        started = time.monotonic()
        end = started + arguments.minutes * 60.0
        next_sample = started
        settings_interval = SETTINGS_INTERVAL / arguments.speed
        add_interval = SECOND_SOURCE_INTERVAL / 2 / arguments.speed
        next_change = started + settings_interval
        next_add = started + add_interval
        second_added = False
        changes = added = 0
        with open(csv_path, "w", newline="") as csv_file:
            writer = csv.writer(csv_file)
            writer.writerow(COLUMNS)
            csv_file.flush()
            while True:
                now = time.monotonic()
                if session.host_process.poll() is not None:
                    outcome = f"host exited with {session.host_process.returncode}"
                    break
                if now >= next_sample:
                    rss, fds, threads = process_figures(host_harness.host_pid(session))
                    counts = [c.samples for c in consumers] + [0, 0]
                    writer.writerow((
                        f"{now - started:.1f}", rss, fds, threads, changes, added,
                        int(recording_active(session)), counts[0], counts[1],
                    ))
                    csv_file.flush()
                    next_sample += SAMPLE_INTERVAL
                    if now >= end:
                        break
                if now >= next_change:
                    host_harness.request(
                        session, "SetInputSettings",
                        {"inputName": SOURCE_NAME, "inputSettings": kind.change(changes, rng),
                         "overlay": True},
                    )
                    changes += 1
                    next_change += settings_interval
                if now >= next_add:
                    if second_added:
                        host_harness.request(session, "RemoveInput", {"inputName": SECOND_NAME})
                    else:
                        kind.add(session, SECOND_NAME, kind.settings(0, second=True))
                        added += 1
                    second_added = not second_added
                    next_add += add_interval
                time.sleep(max(0.0, min(next_sample, next_change, next_add) - time.monotonic()))
    except stopping:
        outcome = "stopped early"
    finally:
        if arguments.kill_at_end and session.host_process.poll() is None:
            # Whatever the host holds now stays unfreed in the heap profile: two runs of
            # different lengths, compared, show what grew in between.
            host_harness.signal_host(session, signal.SIGKILL)
        for each in consumers:
            each.stop()
        with contextlib.suppress(Exception):
            if session.host_process.poll() is None and recording_active(session):
                host_harness.stop_recording(session)
        code = host_harness.stop_session(session)
        print(f"soak {kind.name}: {outcome}; host exit code {code}; figures in {csv_path}; "
              f"host output in {session.host_output_path}", flush=True)
    return 0 if outcome in ("finished", "stopped early") else 1


# ---------------------------------------------------------------------------------------------
# The plot


def read_csv(path):
    with open(path, newline="") as csv_file:
        rows = [row for row in csv.DictReader(csv_file) if row.get("threads")]
    return {column: [float(row[column]) for row in rows] for column in COLUMNS}


def linear_fit(xs, ys):
    """Slope and intercept of the least-squares line, or (nan, nan) for fewer than two points."""
    if len(xs) < 2:
        return math.nan, math.nan
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    if spread == 0:
        return math.nan, math.nan
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread
    return slope, mean_y - slope * mean_x


# Per panel: column, axis label, scale from the CSV's unit, unit of the fitted slope per hour.
PANELS = (
    ("rss_kib", "resident size (MB)", 1024 / 1e6, "MB/h"),
    ("fds", "open descriptors", 1.0, "/h"),
    ("threads", "threads", 1.0, "/h"),
)
# A colour and a line style each, so that the two tell apart in print without colour too.
SERIES_STYLES = {"kelvane": {"color": "#1e5ac8", "linestyle": "-"},
                 "builtin": {"color": "#5a5a5a", "linestyle": "--"}}
SERIES_LABELS = {"kelvane": "Kelvane", "builtin": 'host\'s "Text (FreeType 2)"'}


def fits(data):
    """Per panel column: (slope per hour, first value, last value) after FIT_SKIP_SECONDS."""
    found = {}
    for column, _, scale, _ in PANELS:
        pairs = [(t / 3600.0, v * scale) for t, v in zip(data["elapsed_s"], data[column])
                 if t >= FIT_SKIP_SECONDS]
        slope, _ = linear_fit([p[0] for p in pairs], [p[1] for p in pairs])
        values = [v * scale for v in data[column]]
        found[column] = (slope, values[0] if values else math.nan,
                         values[-1] if values else math.nan)
    return found


def plot(arguments):
    folder = pathlib.Path(arguments.csv_dir)
    series = {}
    for name in ("kelvane", "builtin"):
        path = folder / f"{name}.csv"
        if path.is_file():
            data = read_csv(path)
            if data["elapsed_s"]:
                series[name] = data
    if not series:
        print(f"no soak CSV with figures in {folder}", file=sys.stderr)
        return 1

    for name, data in series.items():
        hours = data["elapsed_s"][-1] / 3600.0
        parts = [f"{SERIES_LABELS[name]} over {hours:.2f} h:"]
        for (column, label, _, unit), (slope, first, last) in zip(PANELS, fits(data).values()):
            parts.append(f"{label} {first:.1f} -> {last:.1f}, fit {slope:+.2f} {unit}")
        print("  ".join(parts))

    figure, panels = figures.new_figure(len(PANELS), 1, (8.6, 2.6 * len(PANELS) + 0.6))
    figure.suptitle("The host over a soak: lab schedule with Kelvane beside the host's own text "
                    "source", fontsize=11)
    for (axes,), (column, label, scale, unit) in zip(panels, PANELS):
        for name, data in series.items():
            slope = fits(data)[column][0]
            axes.plot([t / 3600.0 for t in data["elapsed_s"]],
                      [v * scale for v in data[column]], linewidth=1.6,
                      label=f"{SERIES_LABELS[name]}; fit after {FIT_SKIP_SECONDS / 60:.0f} min: "
                            f"{slope:+.2f} {unit}", **SERIES_STYLES[name])
        axes.set_ylabel(label)
        axes.set_xlabel("hours")
        figures.round_ticks(axes.xaxis)
        figures.round_ticks(axes.yaxis, bins=5, integer=scale == 1.0)
        axes.grid(True, color="#e4e4e4")
        axes.legend(fontsize=8, loc="best", frameon=False)
    output = pathlib.Path(arguments.output)
    output.parent.mkdir(parents=True, exist_ok=True)
    figures.save(figure, output)
    print(f"plot: {output}")
    return 0


HEAP_ALLOCATORS = ("malloc", "calloc", "realloc", "operator new", "bmalloc", "bzalloc", "brealloc",
                   "bstrdup", "g_malloc", "std::__new_allocator", "std::allocator_traits",
                   "std::_Vector_base", "0x")
HEAP_ENTRY = re.compile(r"^(-?[0-9.]+)([KMG]?)B? leaked over (-?[0-9]+) calls from", re.M)
UNITS = {"": 1.0, "K": 1e3, "M": 1e6, "G": 1e9}


def heap_held(profile):
    """What a heap profile of a killed host still held, in bytes, by the allocating call stack's
    first three functions other than allocators (heaptrack_print's unmerged leak list)."""
    output = subprocess.run(
        ["heaptrack_print", "-f", str(profile), "--print-leaks", "1", "--print-peaks", "0",
         "--print-allocators", "0", "--print-temporary", "0", "-m", "0", "-n", "100000"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True,
    ).stdout
    section = output.split("MEMORY LEAKS", 1)[-1].split("\ntotal runtime", 1)[0]
    held = {}
    starts = [match for match in HEAP_ENTRY.finditer(section)]
    for match, following in zip(starts, starts[1:] + [None]):
        body = section[match.end():following.start() if following else len(section)]
        frames = [line.strip() for line in body.splitlines()
                  if line.strip() and not line.strip().startswith(("in /", "at "))]
        named = [frame for frame in frames if not frame.startswith(HEAP_ALLOCATORS)]
        key = " < ".join(named[:3]) or "(no named frame)"
        held[key] = held.get(key, 0.0) + float(match.group(1)) * UNITS[match.group(2)]
    return held


def heap(arguments):
    shorter, longer = heap_held(arguments.shorter), heap_held(arguments.longer)
    growth = sorted(((longer.get(key, 0.0) - shorter.get(key, 0.0), key)
                     for key in set(shorter) | set(longer)), reverse=True)
    print(f"held: {sum(shorter.values()) / 1e6:.2f} MB, then {sum(longer.values()) / 1e6:.2f} MB")
    for grown, key in growth[:arguments.top]:
        print(f"{grown / 1e3:+10.1f} kB  {key}")
    print("...")
    for grown, key in growth[-5:]:
        print(f"{grown / 1e3:+10.1f} kB  {key}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run_parser = commands.add_parser("run", help="one host through the lab schedule")
    run_parser.add_argument("--kind", choices=sorted(KINDS), required=True)
    run_parser.add_argument("--minutes", type=float, required=True)
    run_parser.add_argument("--build-dir", required=True)
    run_parser.add_argument("--out-dir", required=True)
    run_parser.add_argument("--heaptrack", action="store_true",
                            help="run the host under heaptrack (heaptrack-<kind>.* in --out-dir)")
    run_parser.add_argument("--speed", type=float, default=1.0,
                            help="the schedule this many times faster, to find what grows")
    run_parser.add_argument("--kill-at-end", action="store_true",
                            help="kill the host at the end instead of letting it shut down")
    plot_parser = commands.add_parser("plot", help="the CSVs of a soak folder as a PNG")
    plot_parser.add_argument("csv_dir")
    plot_parser.add_argument("--output", default=str(REPO_ROOT / "docs/images/soak_memory.png"))
    heap_parser = commands.add_parser("heap", help="what grew between two heap profiles")
    heap_parser.add_argument("shorter", help="heaptrack file of the shorter run")
    heap_parser.add_argument("longer", help="heaptrack file of the longer run")
    heap_parser.add_argument("--top", type=int, default=15)
    arguments = parser.parse_args()
    return {"run": run, "plot": plot, "heap": heap}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())

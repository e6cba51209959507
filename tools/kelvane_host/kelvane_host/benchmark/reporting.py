"""The real-host section of BENCHMARKS.md, from a "before" and an "after" run's figures."""

import json
import pathlib
import statistics

from kelvane_host.benchmark.cases import (
    COUNTS, FRAME_SECTIONS, KINDS, KIND_LABELS, MEMORY_SOURCES, TICK_COUNT, TICK_SECONDS,
    UPDATE_SECONDS,
)
from kelvane_host.benchmark.plots import plot
from kelvane_host.benchmark.summaries import (
    frame_summary, memory_summary, sparse_update_summary, standin_medians, tick_summary,
    update_summary,
)

SECTION_BEGIN = "<!-- real-host figures: written by scripts/host_benchmark.py -->"
SECTION_END = "<!-- end of real-host figures -->"
# The builds a report compares, in the order of the tables' rows.
LABELS = ("before", "after")


def spread(values, digits=2):
    """Median with the lowest and highest value, as text."""
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.{digits}f}"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f} to {max(values):.{digits}f})")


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


def described(loaded, label):
    results = loaded.get(label)
    if not results:
        return f"- **{label}**: not measured yet."
    return (f"- **{label}**: revision `{results.get('revision') or '?'}`, "
            f"{len(results.get('frame_runs', []))} host runs of the frame phases "
            f"({results.get('rounds', 1)} round each), "
            f"{len({row['run'] for row in results.get('ticks', [])})} of the tick profile, "
            f"{len({row['run'] for row in results.get('updates', [])})} of the updates, "
            f"{len({row['run'] for row in results.get('memory', [])})} of memory against N.")


def heading_lines(loaded, command):
    first = next(iter(loaded.values()))
    return [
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
        command,
        "```",
        "",
        described(loaded, "before"),
        described(loaded, "after"),
    ]


def frame_lines(loaded, frames):
    lines = [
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
        for label in LABELS:
            row = frames.get(label, {}).get(count)
            if not row:
                measured = "-" if label in loaded else "not measured yet"
                lines.append(f"| {count} | {label} | {measured} | | | | | | |")
                continue
            lines.append(
                f"| {count} | {label} | {row['frame']['none']:.3f} | {row['extra']['builtin']:.3f} "
                f"| {row['extra']['kelvane']:.3f} | {row['extra']['floor']:.3f} "
                f"| {spread(row['ratios']['kelvane'])} | {spread(row['ratios']['floor'])} "
                f"| {spread(row['ratios']['over_floor'])} |")
    return lines


def tick_lines(loaded, ticks):
    first = next(iter(loaded.values()))
    lines = [
        "",
        f"The host's own profiler, {TICK_COUNT} sources of a kind held for "
        f"{int(first.get('tick_seconds', TICK_SECONDS))} s: `tick_sources` per frame (median), "
        "and per source over the same host run's empty scene (µs):",
        "",
        "| build | empty scene, per frame | built-in per frame | per source | Kelvane per frame "
        "| per source | floor per frame | per source |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for label in LABELS:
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
    for label in LABELS:
        summary = ticks.get(label)
        if not summary:
            lines.append(f"| {label} | not measured yet | | |")
            continue
        lines.append(f"| {label} | " + " | ".join(
            spread([value / 1000 for value in summary[kind]["render"]], 3) for kind in KINDS)
            + " |")
    return lines + section_lines(loaded)


def section_lines(loaded):
    """The graphics thread's profiler sections of the tick hosts, where they were kept."""
    section_rows = []
    for label in LABELS:
        for kind in ("none",) + KINDS:
            rows = [row for row in loaded.get(label, {}).get("ticks", [])
                    if row["kind"] == kind and row.get("sections")]
            if rows:
                section_rows.append((label, kind, rows))
    if not section_rows:
        return []
    names = list(FRAME_SECTIONS.values())
    lines = [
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
    return lines


UPDATE_KEYS = (("builtin", "colour"), ("builtin", "size"), ("kelvane", "colour"),
               ("kelvane", "size"))


def update_lines(updates, sparse):
    lines = [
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
    for label in LABELS:
        summary = updates.get(label)
        if summary is None:
            lines.append(f"| {label} | not measured yet | | | |")
            continue
        lines.append(f"| {label} | " + " | ".join(spread(summary.get(key, []), 0)
                                                  for key in UPDATE_KEYS) + " |")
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
        for label in LABELS:
            if sparse.get(label):
                lines.append(f"| {label} | " + " | ".join(
                    spread(sparse[label].get(key, []), 0) for key in UPDATE_KEYS) + " |")
    return lines


def memory_lines(memories):
    lines = [
        "",
        f"Host resident size added per source (KiB), {MEMORY_SOURCES} sources of a kind added to "
        "a scene that already shows one of each (so of a size already shown):",
        "",
        "| build | built-in text | Kelvane |",
        "|---|---|---|",
    ]
    for label in LABELS:
        if label not in memories:
            lines.append(f"| {label} | not measured yet | |")
            continue
        per_source = memories[label][0]
        lines.append(f"| {label} | {spread(per_source['builtin'], 0)} | "
                     f"{spread(per_source['kelvane'], 0)} |")
    return lines


def target_lines(loaded, judged):
    lines = [
        "",
        "Against the targets (medians over the host runs):",
        "",
        "| target | " + " | ".join(LABELS) + " |",
        "|---|" + "---|" * len(LABELS),
    ]
    for text, judge in judged:
        lines.append(f"| {text} | " + " | ".join(
            judge(label) if label in loaded else "not measured yet" for label in LABELS) + " |")
    return lines


def replace_section(markdown, section):
    """The section between its markers in the markdown file replaced, or added at its end."""
    text = markdown.read_text() if markdown.exists() else ""
    if SECTION_BEGIN in text and SECTION_END in text:
        head, rest = text.split(SECTION_BEGIN, 1)
        tail = rest.split(SECTION_END, 1)[1]
        text = head + section + tail
    else:
        text = text.rstrip("\n") + ("\n\n" if text else "") + section + "\n"
    markdown.write_text(text)


def report(arguments):
    loaded = {"before": json.loads(pathlib.Path(arguments.before).read_text())}
    if arguments.after and pathlib.Path(arguments.after).is_file():
        loaded["after"] = json.loads(pathlib.Path(arguments.after).read_text())

    frames = {label: frame_summary(results) for label, results in loaded.items()}
    ticks = {label: tick_summary(results) for label, results in loaded.items()}
    updates = {label: update_summary(results) for label, results in loaded.items()}
    sparse = {label: sparse_update_summary(results) for label, results in loaded.items()}
    memories = {label: memory_summary(results) for label, results in loaded.items()}
    plot({label: (frames[label], memories[label][1]) for label in loaded}, arguments.plot)

    lines = (heading_lines(loaded, arguments.command) + frame_lines(loaded, frames)
             + tick_lines(loaded, ticks) + update_lines(updates, sparse) + memory_lines(memories)
             + standin_lines(arguments)
             + target_lines(loaded, targets(frames, ticks, updates, sparse, memories)))
    plot_path = pathlib.Path(arguments.plot)
    markdown = pathlib.Path(arguments.markdown)
    relative = plot_path.resolve().relative_to(markdown.resolve().parent)
    lines += ["", f"![Extra frame time and resident size by N]({relative.as_posix()})", "",
              SECTION_END]
    replace_section(markdown, "\n".join(lines))
    for count in COUNTS:
        for label in loaded:
            if count in frames[label]:
                ratios = frames[label][count]["ratios"]["kelvane"]
                print(f"N={count} {label}: ratio {spread(ratios)}")

"""The benchmark's statistics: distributions of the profiler's durations, and per kind and N the
medians over host runs that the report shows."""

import json
import pathlib
import statistics

from kelvane_host.benchmark.cases import COUNTS, KINDS, PHASES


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

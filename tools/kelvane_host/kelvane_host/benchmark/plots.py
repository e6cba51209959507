"""The benchmark's picture: extra frame time against N beside resident size against N."""

from kelvane_host import figures
from kelvane_host.benchmark.cases import COUNTS, KINDS, MEMORY_STEPS

PLOT_NAMES = {"builtin": "built-in text", "kelvane": "Kelvane", "floor": "floor"}
# A kind keeps its colour and marker in both builds; the build is told by the line: "before"
# dashed with hollow markers, "after" solid with filled ones. So every series differs from every
# other in at least one of colour and line, in print without colour too by marker and line.
KIND_STYLES = {
    "builtin": {"color": "#555555", "marker": "s"},
    "kelvane": {"color": "#c8282a", "marker": "o"},
    "floor": {"color": "#2a8c3c", "marker": "^"},
}
BUILD_STYLES = {
    "before": {"linestyle": "--", "markerfacecolor": "white"},
    "after": {"linestyle": "-"},
}
FIGURE_INCHES = (10.5, 4.8)


def series(builds):
    """The render and the memory panel's lines: (label, style, points) each."""
    render, memory = [], []
    for label, (frames, curves) in builds.items():
        for kind in KINDS:
            style = dict(KIND_STYLES[kind], **BUILD_STYLES.get(label, {}))
            name = f"{PLOT_NAMES[kind]}, {label}"
            # NaN (a kind without figures) is not equal to itself.
            points = [(count, frames[count]["extra"][kind]) for count in COUNTS
                      if count in frames
                      and frames[count]["extra"][kind] == frames[count]["extra"][kind]]
            if points:
                render.append((name, style, points))
            if kind in curves:
                memory.append((name, style, sorted(curves[kind].items())))
    return render, memory


def draw_panel(axes, title, y_label, lines, x_ticks):
    for name, style, points in lines:
        axes.plot([x for x, _ in points], [y for _, y in points], label=name, linewidth=2,
                  markersize=6, **style)
    axes.set_title(title, fontsize=11)
    axes.set_xlabel("sources in the scene (N)")
    axes.set_ylabel(y_label)
    axes.set_xticks(x_ticks)
    figures.round_ticks(axes.yaxis)
    axes.grid(True, color="#e4e4e4")
    axes.axhline(0.0, color="#999999", linewidth=0.8)
    if lines:
        axes.legend(fontsize=8, ncol=2, loc="best", frameon=False)


def plot(builds, path):
    """builds: label ("before", "after") to (frame summary, memory curves); the picture is
    written to path as PNG."""
    render, memory = series(builds)
    figure, ((left, right),) = figures.new_figure(1, 2, FIGURE_INCHES)
    draw_panel(left, "Extra average frame time of N sources\n(median of host runs)",
               "extra frame time (ms)", render, list(COUNTS))
    draw_panel(right, "Host resident size added by N sources\n(median of host runs)",
               "resident size added (MiB)", memory, [0, 10, 20, 30, 40, 50])
    right.set_xlim(min(MEMORY_STEPS) - 1, max(MEMORY_STEPS) + 1)
    figures.save(figure, path)

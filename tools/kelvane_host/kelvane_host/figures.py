"""What the pictures of the benchmarks share: matplotlib without a display, and axes whose ticks
fall on round steps."""

import matplotlib

# No display: pictures are written to files, on machines with no window system too.
matplotlib.use("Agg")

import matplotlib.pyplot as pyplot  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402

# Ticks at 1, 2, 2.5 or 5 times a power of ten, never at fractions of the data's span.
ROUND_STEPS = [1, 2, 2.5, 5, 10]


def round_ticks(axis, bins=6, integer=False):
    """Major ticks of an axis (axes.xaxis, axes.yaxis) at round steps; whole numbers only for
    counts."""
    axis.set_major_locator(MaxNLocator(nbins=bins, steps=ROUND_STEPS, integer=integer))


def new_figure(rows, columns, inches):
    return pyplot.subplots(rows, columns, figsize=inches, dpi=100, squeeze=False)


def save(figure, path):
    figure.tight_layout()
    figure.savefig(path, format="png")
    pyplot.close(figure)

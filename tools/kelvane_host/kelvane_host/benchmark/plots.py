"""The benchmark's picture: extra frame time against N beside resident size against N."""

from kelvane_host.benchmark.cases import COUNTS, KINDS, MEMORY_STEPS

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


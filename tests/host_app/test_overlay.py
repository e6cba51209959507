"""Kelvane's overlay in the real host, read back from the host's own pictures: source screenshots
and the frames of a recording.

What the pictures should show comes from FreeType through Pillow, not from the module: the same
font at the same pixel size, lines laid out from the font's own advances and glyph boxes. A
source screenshot holds the text premultiplied, since the host clears the picture to transparent
black and blends the glyphs over it: a pixel of coverage c holds c times the text colour, with
alpha c times the colour's alpha.
"""

import contextlib
import dataclasses
import functools
import itertools
import re
import time

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFont

from kelvane_host.harness import (
    count_video_frames, extract_video_frame, host_error, host_log, log_mark, add_kelvane_input,
    request, source_screenshot, source_size, start_recording, stop_recording, stop_session,
    wait_for_log,
)

# The characters every fresh atlas holds; the tallest of them (and the line feed's glyph) sets
# the line height.
PRELOAD_CHARACTERS = (
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!@#$%^&*()-_=+,<.:>/?\\|[]{}`~ "
    "'\""
)
LINE_GAP = 4
OUTLINE_OFFSETS = [(dx, dy) for dy in (-2, 0, 2) for dx in (-2, 0, 2) if (dx, dy) != (0, 0)]
SHADOW_OFFSET = (4, 4)
OUTLINE_INDENT = 2

# Colours as the host's colour property holds them: 0xAABBGGRR.
WHITE = 0xFFFFFFFF
RED = 0xFF0000FF
INVISIBLE_WHITE = 0x00FFFFFF

DEFAULT_FONT_SIZE = 30
# What the overlay can show; the blank is read together with the character after it.
READ_ALPHABET = "FrameTimestp:.-0123456789"
# The GPU blends every pass in 8 bits: a pixel may differ this much from the exact composite.
PIXEL_TOLERANCE = 4 / 255
WAIT_TIMEOUT = 30.0
EXPECTED_WARNING_ON_CREATION = "Kelvane draw effect is null"

INPUT_NUMBERS = itertools.count(1)


@dataclasses.dataclass
class overlay_input:
    name: str
    scene_item_id: int


@dataclasses.dataclass
class text_layout:
    baselines: list  # y of each line's baseline in the source
    width: int  # the widest line's advances
    height: int  # the lowest glyph edge, or one line height


# ---------------------------------------------------------------------------------------------
# The expected text, from FreeType through Pillow


@pytest.fixture(scope="module")
def font_path(build_cache):
    return build_cache["KELVANE_FONT_PATH"]


@functools.lru_cache(maxsize=None)
def overlay_font(font_path, size):
    # The basic layout places each glyph at the sum of the advances before it, without kerning.
    return ImageFont.truetype(font_path, size, layout_engine=ImageFont.Layout.BASIC)


def advance(font, text):
    return sum(int(font.getlength(character)) for character in text)


def expected_layout(font, lines):
    """Lines one line height plus the gap apart; the size of the text the source should report."""
    line_height = max(
        font.getbbox(character)[3] - font.getbbox(character)[1]
        for character in PRELOAD_CHARACTERS + "\n"
    )
    baselines = [line_height + index * (line_height + LINE_GAP) for index in range(len(lines))]
    lowest = max(
        baseline + font.getbbox(line, anchor="ls")[3] for line, baseline in zip(lines, baselines)
    )
    return text_layout(
        baselines=baselines,
        width=max(advance(font, line) for line in lines),
        height=max(line_height, lowest),
    )


def render_coverage(font, lines, layout, size, x=0):
    """The glyphs' coverage (0 to 1) on a picture of the given size, lines starting at x."""
    image = Image.new("L", size, 0)
    draw = ImageDraw.Draw(image)
    for line, baseline in zip(lines, layout.baselines):
        draw.text((x, baseline), line, font=font, fill=255, anchor="ls")
    return np.asarray(image, dtype=np.float64) / 255


def shifted(coverage, dx, dy):
    """The coverage moved by (dx, dy) pixels, clipped to the picture."""
    height, width = coverage.shape
    moved = np.zeros_like(coverage)
    moved[max(dy, 0) : height + min(dy, 0), max(dx, 0) : width + min(dx, 0)] = coverage[
        max(-dy, 0) : height - max(dy, 0), max(-dx, 0) : width - max(dx, 0)
    ]
    return moved


def colour_channels(colour):
    """0xAABBGGRR as (r, g, b, a), each 0 to 1."""
    return tuple(((colour >> shift) & 0xFF) / 255 for shift in (0, 8, 16, 24))


def expected_picture(text_coverage, colour, shade_offsets=()):
    """The screenshot of the text: opaque black copies at the offsets, the text blended over them,
    all onto transparent black (RGBA, premultiplied, 0 to 1)."""
    red, green, blue, alpha = colour_channels(colour)
    uncovered_by_shade = np.ones_like(text_coverage)
    for dx, dy in shade_offsets:
        uncovered_by_shade *= 1 - shifted(text_coverage, dx, dy)
    text_alpha = text_coverage * alpha
    picture = np.empty(text_coverage.shape + (4,))
    for channel, value in enumerate((red, green, blue)):
        picture[..., channel] = text_alpha * value
    picture[..., 3] = text_alpha + (1 - text_alpha) * (1 - uncovered_by_shade)
    return picture


def ink_ahead(band, font, before, pen, lookahead, baseline):
    """The strongest ink in the band from the pen on that the character before it does not
    explain: a glyph's edge can reach past its advance at half coverage, and is no character."""
    ahead = band[:, pen : pen + lookahead]
    if before:
        start = pen - advance(font, before)
        image = Image.new("L", (pen + lookahead - start, band.shape[0]), 0)
        ImageDraw.Draw(image).text((0, baseline), before, font=font, fill=255, anchor="ls")
        overhang = np.asarray(image, dtype=np.float64)[:, pen - start :] / 255
        ahead = ahead - overhang[:, : ahead.shape[1]]
    return ahead.max(initial=0.0)


def read_line(coverage, font, baseline, alphabet=READ_ALPHABET):
    """The text drawn along one baseline, read one character at a time until no ink lies ahead:
    at each pen position, the candidate whose FreeType rendering (after the character before it,
    whose ink may reach over) matches the picture best between the pen and its advance."""
    top, bottom = font.getbbox(PRELOAD_CHARACTERS, anchor="ls")[1::2]
    band_top = max(baseline + top, 0)
    band = coverage[band_top : baseline + bottom]
    candidates = list(alphabet) + [" " + character for character in alphabet]
    lookahead = 2 * max(advance(font, candidate) for candidate in candidates)
    text = ""
    pen = 0
    while pen < band.shape[1] and ink_ahead(band, font, text[-1:], pen, lookahead,
                                            baseline - band_top) >= 0.5:
        before = text[-1:]
        start = pen - advance(font, before)
        scores = []
        for candidate in candidates:
            end = pen + advance(font, candidate)
            image = Image.new("L", (end - start, band.shape[0]), 0)
            ImageDraw.Draw(image).text(
                (0, baseline - band_top), before + candidate, font=font, fill=255, anchor="ls"
            )
            rendered = np.asarray(image, dtype=np.float64)[:, pen - start :] / 255
            actual = band[:, pen:end]
            difference = np.abs(actual - rendered[:, : actual.shape[1]]).sum()
            difference += rendered[:, actual.shape[1] :].sum()  # ink beyond the picture's edge
            scores.append((difference, candidate))
        best = min(scores)[1]
        text += best
        pen += advance(font, best)
    return text


# ---------------------------------------------------------------------------------------------
# Pictures from the host


def screenshot_array(host, overlay):
    """GetSourceScreenshot of the source at its own size, RGBA from 0 to 1."""
    image = source_screenshot(host, overlay.name)
    return np.asarray(image, dtype=np.float64) / 255


def picture_size(picture):
    return picture.shape[1], picture.shape[0]


def assert_picture(host, actual, expected, what):
    """Every pixel within PIXEL_TOLERANCE of the expectation; keeps both pictures when not."""
    assert actual.shape == expected.shape, f"{what}: size {actual.shape} != {expected.shape}"
    difference = np.abs(actual - expected).max(axis=2)
    wrong = difference > PIXEL_TOLERANCE
    if wrong.any():
        stem = re.sub(r"[^A-Za-z0-9]+", "_", what).strip("_")
        for suffix, picture in (("actual", actual), ("expected", expected)):
            Image.fromarray(np.round(picture * 255).astype(np.uint8), "RGBA").save(
                host.log_dir / f"{stem}.{suffix}.png"
            )
        rows, columns = np.nonzero(wrong)
        raise AssertionError(
            f"{what}: {wrong.sum()} of {wrong.size} pixels differ by up to "
            f"{difference.max() * 255:.0f} levels, in x {columns.min()}..{columns.max()}, "
            f"y {rows.min()}..{rows.max()}; pictures kept in {host.log_dir}/{stem}.*.png"
        )


def opaque_colours(picture):
    """The distinct colours (0 to 255) of the fully opaque pixels."""
    opaque = picture[picture[..., 3] == 1.0][:, :3]
    return {tuple(int(round(value * 255)) for value in pixel) for pixel in opaque}


# ---------------------------------------------------------------------------------------------
# The host


@pytest.fixture
def add_overlay(module_host):
    """Adds Kelvane inputs to the default scene; removes them after the test."""
    added = []

    def add(settings):
        name = f"Kelvane overlay {next(INPUT_NUMBERS)}"
        scene_item_id = add_kelvane_input(module_host, name, settings)
        added.append(name)
        return overlay_input(name, scene_item_id)

    yield add
    for name in added:
        with contextlib.suppress(host_error):
            request(module_host, "RemoveInput", {"inputName": name})


def wait_for(what, probe, timeout=WAIT_TIMEOUT):
    """Calls probe until it returns something other than None, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value is not None:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.05)


def wait_for_size(host, overlay, accept, what):
    """Waits until the source reports a size that `accept` takes; returns it."""
    seen = []

    def probe():
        seen.append(source_size(host, overlay.scene_item_id))
        return seen[-1] if accept(seen[-1]) else None

    try:
        return wait_for(f"reported size {what}", probe)
    except AssertionError as failure:
        raise AssertionError(f"{failure}; the source reports {seen[-1]}") from None


def rendered_frames(host):
    return request(host, "GetStats")["renderTotalFrames"]


def wait_for_frames(host, count):
    """Waits until the host has rendered `count` more frames."""
    start = rendered_frames(host)
    wait_for(
        f"{count} more rendered frames",
        lambda: rendered_frames(host) >= start + count or None,
    )


def complaints(host, since, allowed=()):
    """Warnings and errors in the host's log since the mark, except the allowed texts."""
    return [
        f"{entry.level}: {entry.text}"
        for entry in host_log(host)[since:]
        if entry.level in ("error", "warning") and entry.text.strip() not in allowed
    ]


def read_and_check_text(host, picture, font, colour, line_count, what):
    """Reads the overlay's lines from a screenshot and checks the whole picture against them."""
    layout = expected_layout(font, ["Frame: 0", "Timestamp: 0000000000.000000"][:line_count])
    lines = [read_line(picture[..., 3], font, baseline) for baseline in layout.baselines]
    layout = expected_layout(font, lines)
    assert picture_size(picture) == (layout.width, layout.height), (lines, layout)
    coverage = render_coverage(font, lines, layout, picture_size(picture))
    assert_picture(host, picture, expected_picture(coverage, colour), what)
    return lines


# ---------------------------------------------------------------------------------------------
# The tests


def test_screenshot_shows_frame_and_time_lines_at_the_reported_size(module_host, add_overlay,
                                                                     font_path):
    font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    overlay = add_overlay({"showframe": True, "showts": True})
    # Roboto's figures share one advance, so any time of this era gives the width.
    layout = expected_layout(font, ["Frame: 0", f"Timestamp: {time.time():f}"])

    size = wait_for_size(module_host, overlay, lambda size: size == (layout.width, layout.height),
                         f"{layout.width} x {layout.height}, the measured text")

    before = time.time()
    picture = screenshot_array(module_host, overlay)
    after = time.time()
    assert picture_size(picture) == size

    frame_line, time_line = read_and_check_text(
        module_host, picture, font, WHITE, 2, "frame and time lines"
    )
    assert frame_line == "Frame: 0"  # nothing is recorded
    match = re.fullmatch(r"Timestamp: (\d+\.\d{3})000", time_line)
    assert match, time_line
    assert before - 1.0 <= float(match.group(1)) <= after

    # Opaque white glyphs, transparent around them: beyond the end of the first line, and at the
    # corner below the end of the second, right of the last digit.
    assert opaque_colours(picture) == {(255, 255, 255)}
    frame_line_end = advance(font, frame_line) + 2
    assert picture[: layout.baselines[0] + 2, frame_line_end:].max() == 0
    assert picture[-3:, -3:].max() == 0


@pytest.mark.parametrize(
    "outline, shadow, margin",
    [(False, False, 0), (True, False, 4), (False, True, 4), (True, True, 6)],
    ids=["plain", "outline", "shadow", "outline_and_shadow"],
)
def test_outline_and_shadow_draw_black_copies_around_the_glyphs(module_host, add_overlay,
                                                                  font_path, outline, shadow,
                                                                  margin):
    font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    lines = ["Frame: 0"]  # the frame line alone, which stays the same while nothing is recorded
    layout = expected_layout(font, lines)
    overlay = add_overlay({"showframe": True, "outline": outline, "shadow": shadow})

    size = (layout.width + margin, layout.height + margin)
    wait_for_size(module_host, overlay, lambda reported: reported == size,
                  f"{size}, the measured text and a margin of {margin}")
    picture = screenshot_array(module_host, overlay)
    assert picture_size(picture) == size

    # With an outline every line starts 2 pixels in, so the copy 2 pixels left stays inside.
    coverage = render_coverage(font, lines, layout, size, x=OUTLINE_INDENT if outline else 0)
    offsets = (OUTLINE_OFFSETS if outline else []) + ([SHADOW_OFFSET] if shadow else [])
    assert_picture(module_host, picture, expected_picture(coverage, WHITE, offsets),
                   f"outline {outline} shadow {shadow}")
    assert ((0, 0, 0) in opaque_colours(picture)) == bool(offsets)


@pytest.mark.parametrize(
    "change, font_size, colour",
    [({"fontsize": 60}, 60, WHITE), ({"color": RED}, DEFAULT_FONT_SIZE, RED)],
    ids=["fontsize_60", "red"],
)
def test_a_changed_size_or_colour_shows_in_the_next_frames(module_host, add_overlay, font_path,
                                                           change, font_size, colour):
    overlay = add_overlay({"showframe": True, "showts": True})
    old_font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    old_layout = expected_layout(old_font, ["Frame: 0", f"Timestamp: {time.time():f}"])
    wait_for_size(module_host, overlay,
                  lambda size: size == (old_layout.width, old_layout.height), "of the text")

    font = overlay_font(font_path, font_size)
    layout = expected_layout(font, ["Frame: 0", f"Timestamp: {time.time():f}"])
    text_rgb = tuple(round(value * 255) for value in colour_channels(colour)[:3])
    request(module_host, "SetInputSettings", {"inputName": overlay.name, "inputSettings": change})

    def changed_picture():
        picture = screenshot_array(module_host, overlay)
        if picture_size(picture) == (layout.width, layout.height):
            if opaque_colours(picture) == {text_rgb}:
                return picture
        return None

    picture = wait_for(f"screenshot at size {font_size} in {text_rgb}", changed_picture)
    assert source_size(module_host, overlay.scene_item_id) == (layout.width, layout.height)
    read_and_check_text(module_host, picture, font, colour, 2, f"changed to {change}")


def test_a_recording_carries_the_frame_number_on_its_frames(module_host, add_overlay, font_path):
    font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    layout = expected_layout(font, ["Frame: 0"])
    overlay = add_overlay({"showframe": True})
    wait_for_size(module_host, overlay, lambda size: size[0] > 0, "of the text")

    stats_before = request(module_host, "GetStats")
    start_recording(module_host)
    wait_for(
        "2 s of recording",
        lambda: request(module_host, "GetRecordStatus")["outputDuration"] >= 2000 or None,
    )
    path = stop_recording(module_host)
    stats_after = request(module_host, "GetStats")
    frame_count = count_video_frames(path)
    assert frame_count >= 30, path

    # The source sits unscaled at the canvas's top left; read its text from the picture's luma.
    first, last = 5, frame_count - 5
    frames = {}
    for index in (first, last):
        image = Image.open(
            extract_video_frame(path, index, module_host.log_dir / f"recorded_frame_{index}.png")
        )
        assert image.size == (320, 240)
        frames[index] = np.asarray(image.convert("RGB"), dtype=np.float64) / 255

    numbers = {}
    label_width = advance(font, "Frame: ")
    for index, frame in frames.items():
        luma = frame.mean(axis=2)
        line = read_line(luma, font, layout.baselines[0])
        match = re.fullmatch(r"Frame: (\d+)", line)
        assert match, f"frame {index} of {path} reads {line!r}"
        numbers[index] = int(match.group(1))
        # Where the glyphs cover fully, the video shows the text's white.
        coverage = render_coverage(font, [line], expected_layout(font, [line]), (320, 240))
        assert frame[coverage == 1.0].min() > 0.75, f"frame {index}: text not white"

    # The label looks the same on both frames; the number grows with the frames between them.
    label_difference = np.abs(frames[first] - frames[last])[: layout.height, :label_width]
    assert label_difference.mean() < 0.02
    assert numbers[first] >= 1
    skipped = sum(
        stats_after[key] - stats_before[key]
        for key in ("renderSkippedFrames", "outputSkippedFrames")
    )
    if skipped == 0:
        assert numbers[last] - numbers[first] == last - first, numbers
    else:
        assert numbers[last] > numbers[first], numbers


# Sizes a scene file can carry. The size is kept in 16 bits: -5 becomes 65531, 2 to the 33 becomes
# 0, and FreeType takes 0 as 1 pixel. Glyphs larger than the atlas must be refused, not rendered.
@pytest.mark.parametrize(
    "font_size, held_at",
    [(0, 1), (-1, 1), (5000, 100), (65535, 100), (65536, 100), (100000, 100), (1 << 40, 100)],
    ids=["0", "-1", "5000", "65535", "65536", "100000", "2_to_40"],
)
def test_a_font_size_off_the_property_sheet_is_held_to_its_range(module_host, add_overlay,
                                                                  font_path, font_size, held_at):
    """The host's API does not hold "fontsize" to the sheet's 1 to 100; the plug-in does, with a
    warning, so that the source is as large as at the nearest size in range (narrowed to 16 bits,
    -1 made a source 999,372 pixels wide and 65536 one of no size)."""
    font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    overlay = add_overlay({"showframe": True, "showts": True})
    sane_layout = expected_layout(font, ["Frame: 0", f"Timestamp: {time.time():f}"])
    sane_size = (sane_layout.width, sane_layout.height)
    wait_for_size(module_host, overlay, lambda size: size == sane_size, "of the text")

    def set_font_size(value):
        request(
            module_host,
            "SetInputSettings",
            {"inputName": overlay.name, "inputSettings": {"fontsize": value}},
        )

    set_font_size(held_at)
    held_size = wait_for_size(module_host, overlay, lambda size: size != sane_size,
                              f"at font size {held_at}")
    mark = log_mark(module_host)
    set_font_size(font_size)
    warning = f'Kelvane: "fontsize" {font_size} is outside 1 to 100; using {held_at}'
    wait_for_log(module_host, warning, since=mark)
    wait_for_frames(module_host, 30)
    assert module_host.host_process.poll() is None
    assert source_size(module_host, overlay.scene_item_id) == held_size
    assert complaints(module_host, mark, allowed=(warning,)) == []

    set_font_size(DEFAULT_FONT_SIZE)
    wait_for_size(module_host, overlay, lambda size: size == sane_size, "of the text")
    picture = screenshot_array(module_host, overlay)
    read_and_check_text(module_host, picture, font, WHITE, 2, f"after font size {font_size}")


def test_a_colour_without_alpha_draws_nothing_and_fails_nothing(module_host, add_overlay,
                                                                 font_path):
    font = overlay_font(font_path, DEFAULT_FONT_SIZE)
    layout = expected_layout(font, ["Frame: 0", f"Timestamp: {time.time():f}"])
    mark = log_mark(module_host)
    overlay = add_overlay({"showframe": True, "showts": True, "color": INVISIBLE_WHITE})

    # The text is still measured and laid out; it just leaves no trace.
    wait_for_size(module_host, overlay, lambda size: size == (layout.width, layout.height),
                  "of the text")
    picture = screenshot_array(module_host, overlay)
    assert picture_size(picture) == (layout.width, layout.height)
    assert picture.max() == 0
    wait_for_frames(module_host, 15)
    assert screenshot_array(module_host, overlay).max() == 0
    # The only complaint besides the creation's: the colour itself, once.
    invisible = ('Kelvane: the setting "color" 16777215 gives the colour 0x00FFFFFF, whose '
                 'alpha is 0: the text is drawn fully transparent')
    assert complaints(module_host, mark,
                      allowed=(EXPECTED_WARNING_ON_CREATION, invisible)) == []
    warned = [e for e in host_log(module_host)[mark:] if e.text.strip() == invisible]
    assert [e.level for e in warned] == ["warning"]


def test_the_host_shuts_down_without_leaks_after_the_overlay_tests(module_host):
    # Last in this module: the host destroys every source, unloads the module and counts what
    # was never freed.
    mark = log_mark(module_host)
    assert stop_session(module_host) == 0
    assert not module_host.host_killed
    assert [entry.text for entry in host_log(module_host)[mark:]
            if entry.text.startswith("Number of memory leaks")] == ["Number of memory leaks: 0"]

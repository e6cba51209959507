"""Kelvane in the real libobs 32 (PyPI's pylibobs wheels), driven by our own host program
(host.cpp): on Linux with OpenGL, and as the Windows DLL under Wine with Direct3D 11 and OpenGL.

The host shows two sources in its scene, keeps every eighth frame of its video output, and
switches the stand-in front end from not recording to recording and back, while a pylsl consumer
on this machine reads both streams. What the frames should show comes from FreeType through
Pillow (the oracle of the real-host tests in tests/host_app/test_overlay.py), not from the
plug-in.
"""

import dataclasses
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

from kelvane_host import harness as host_harness
from test_overlay import OUTLINE_INDENT, OUTLINE_OFFSETS, PIXEL_TOLERANCE, SHADOW_OFFSET
from test_overlay import colour_channels, expected_layout, expected_picture, overlay_font
from test_overlay import advance, read_line, render_coverage

WIDTH, HEIGHT = 320, 240
WINDOWS_HOST_FOLDER = "C:/Program Files/obs-studio"
READY_TIMEOUT = 60.0
RUN_TIMEOUT = 45.0
VERSION_LINE = re.compile(r"Kelvane \d+\.\d+\.\d+ loaded \(liblsl 1\.\d+\)")
# Logged by every creation before the effect is loaded; not a failure.
CREATION_LINE = "Kelvane draw effect is null"
LEAKS_LINE = re.compile(r"Number of memory leaks: (\d+)")
# Ticks over the host's 2 s of recording: 60 at 30 per second, fewer where a busy libobs lets
# frames go.
RECORDED_FRAMES = range(20, 75)


@dataclasses.dataclass
class overlay_spec:
    stream: str
    y: int  # where the host places the source in its canvas
    size: int
    colour: int  # 0xAABBGGRR
    show_time: bool
    outline: bool
    shadow: bool


# As host.cpp creates them.
OVERLAYS = [
    overlay_spec("Kelvane large", 0, 18, 0xFFFFFFFF, True, True, True),
    overlay_spec("Kelvane small", 120, 13, 0xFF0000FF, False, False, True),
]


@dataclasses.dataclass
class host_run:
    renderer: str
    mode: str
    folder: pathlib.Path
    returncode: int
    log: list  # (level, text)
    stderr: str
    frames: list  # RGB pictures, 0 to 1
    samples: dict  # stream name -> [(frame_time, frame_num, frame_dtime)]
    seconds: float

    def warnings(self):
        return [text for level, text in self.log if level in ("warning", "error")]

    def warnings_beyond(self, baseline, allowed=()):
        """Warnings and errors that a run of the host without the plug-in did not log."""
        left = list(baseline.warnings()) + list(allowed)
        beyond = []
        for text in self.warnings():
            if text in left:
                left.remove(text)
            else:
                beyond.append(text)
        return beyond

    def leaks(self):
        counts = [int(m.group(1)) for _, text in self.log if (m := LEAKS_LINE.fullmatch(text))]
        assert counts, f"{self.mode} run with {self.renderer} never finished its shutdown"
        return counts[-1]


# ---------------------------------------------------------------------------------------------
# The plug-in where the host looks for it


def install_linux(runs, folder):
    """The user layout of the archive for the host's own builds (~/.config/obs-studio/plugins),
    from the build's install with that archive's module, which names libobs.so.30 and
    libobs-frontend-api.so.1: this host's libraries, under their own names."""
    plugins = folder / "plugins"
    subprocess.run(["cmake", "--install", runs["build_dir"], "--prefix", str(plugins)],
                   check=True, stdout=subprocess.DEVNULL)
    module = plugins / "kelvane/bin/64bit/kelvane.so"
    shutil.copy(runs["upstream_module"], module)
    return module, plugins / "kelvane/data"


def install_windows(runs, display):
    """Kelvane installed by its own installer, silently, into the prefix's OBS Studio folder
    (a stand-in obs64.exe and its registry entry are laid first, as on a user's machine): the
    DLLs land in obs-plugins/64bit, the data files in data/obs-plugins/kelvane. It runs on the
    tests' display: Wine's desktop process, which the hosts after it share through the kept wine
    server, stays on the display of the first program that starts it."""
    prefix = pathlib.Path(runs["wine_prefix"])
    host_folder = prefix / "drive_c" / "Program Files" / "obs-studio"
    shutil.rmtree(host_folder, ignore_errors=True)
    subprocess.run(["bash", runs["install_script"], runs["wine"], str(prefix), runs["installer"],
                    runs["host_program"], WINDOWS_HOST_FOLDER.replace("/", "\\")],
                   env=dict(os.environ, DISPLAY=display), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    binary = host_folder / "obs-plugins" / "64bit" / "kelvane.dll"
    data = host_folder / "data" / "obs-plugins" / "kelvane"
    assert binary.is_file() and (data / "text_default.effect").is_file(), \
        "the installer left no plug-in in the prefix's OBS Studio folder"


def wine_path(path):
    return "Z:" + str(path)


# ---------------------------------------------------------------------------------------------
# Running the host


def host_command(runs, renderer, mode, folder, display):
    """The command line and environment of one run."""
    env = dict(os.environ, DISPLAY=display)
    frames = folder / "frames"
    log = folder / "libobs.log"
    if runs["platform"] == "linux":
        binary, data = install_linux(runs, folder)
        libobs = pathlib.Path(runs["libobs"])
        env["LD_LIBRARY_PATH"] = ":".join(
            [str(libobs), str(libobs / "av.libs"), str(pathlib.Path(runs["front_end"]).parent)])
        arguments = [runs["host"], *mode.split(), renderer, str(libobs),
                     str(libobs / "data/libobs"), runs["front_end"], str(binary), str(data),
                     str(frames), str(log)]
        return arguments, env
    prefix = pathlib.Path(runs["wine_prefix"])
    binary = f"{WINDOWS_HOST_FOLDER}/obs-plugins/64bit/kelvane.dll"
    data = f"{WINDOWS_HOST_FOLDER}/data/obs-plugins/kelvane"
    libobs = pathlib.Path(runs["libobs"])
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all",
               WINEDLLOVERRIDES="d3dcompiler_47=n;winedbg.exe=d;mscoree,mshtml=",
               LSLAPICFG=wine_path(runs["lsl_config"]))
    arguments = [runs["wine"], runs["host"], *mode.split(), renderer, wine_path(libobs),
                 wine_path(libobs / "data/libobs"), wine_path(runs["front_end"]), binary, data,
                 wine_path(frames), wine_path(log)]
    return arguments, env


def wine_prefix_ready(runs, env):
    prefix = pathlib.Path(runs["wine_prefix"])
    env["WINEPREFIX"] = str(prefix)
    if not (prefix / "system.reg").exists():
        subprocess.run([runs["wine"], "wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wineserver(runs, env, "-w")


def wineserver(runs, env, option):
    program = pathlib.Path(runs["wine"]).parent / "wineserver"
    subprocess.run([str(program), option], env=env, check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@pytest.fixture(scope="module", autouse=True)
def wine_session(runs, display):
    """Under Wine, one wine server of the tests' own prefix for all runs, ended at the end."""
    if runs["platform"] != "windows":
        yield
        return
    env = dict(os.environ)
    wine_prefix_ready(runs, env)
    # Kept running between the runs, which then start faster; it goes into the background.
    wineserver(runs, env, "-p")
    install_windows(runs, display)
    yield
    wineserver(runs, env, "-k")
    wineserver(runs, env, "-w")


def read_ready(process, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([process.stdout], [], [], 0.5)[0]:
            if process.poll() is not None:
                return False
            continue
        line = process.stdout.readline()
        if not line:
            return False
        if line.strip() == b"ready":
            return True
    return False


def run_host(runs, display, renderer, mode):
    import pylsl

    folder = pathlib.Path(runs["work"]) / f"{renderer}-{mode.replace(' ', '-')}"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "frames").mkdir(parents=True)
    arguments, env = host_command(runs, renderer, mode, folder, display)
    started = time.monotonic()
    samples = {spec.stream: [] for spec in OVERLAYS} if mode.startswith("plugin") else {}
    with open(folder / "stderr.txt", "wb") as stderr:
        process = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=stderr, start_new_session=True)
        try:
            assert read_ready(process, READY_TIMEOUT), "the host did not get its sources ready"
            inlets = {}
            for stream in samples:
                found = host_harness.resolve_streams("name", stream, timeout=10.0)
                assert found, f"no stream {stream!r}"
                inlets[stream] = pylsl.StreamInlet(found[0], max_buflen=60)
                inlets[stream].open_stream(timeout=10.0)
            process.stdin.write(b"go\n")
            process.stdin.flush()
            deadline = time.monotonic() + RUN_TIMEOUT
            while process.poll() is None and time.monotonic() < deadline:
                for stream, inlet in inlets.items():
                    chunk, _ = inlet.pull_chunk(timeout=0.1, max_samples=4096)
                    samples[stream] += [tuple(sample) for sample in chunk]
            for inlet in inlets.values():
                inlet.close_stream()
            process.wait(timeout=max(deadline - time.monotonic(), 1.0))
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    seconds = time.monotonic() - started

    log = []
    log_path = folder / "libobs.log"
    for line in (log_path.read_text(errors="replace").splitlines() if log_path.exists() else []):
        level, _, text = line.partition(": ")
        if level in ("error", "warning", "info", "debug"):
            log.append((level, text.strip()))
        elif log:
            log[-1] = (log[-1][0], log[-1][1] + "\n" + line)
    frames = []
    for path in sorted((folder / "frames").glob("frame_*.rgba")):
        raw = np.fromfile(path, dtype=np.uint8).reshape(HEIGHT, WIDTH, 4)
        # libobs 32.2.2's raw frames in its RGBA format hold blue, green, red, alpha in this
        # order; its own colour source ("color_source_v3" of image-source) shows the same.
        frames.append(raw[..., [2, 1, 0]].astype(np.float64) / 255)
    return host_run(renderer, mode, folder, process.returncode, log,
                    (folder / "stderr.txt").read_text(errors="replace"), frames, samples,
                    seconds)


RUNS = {}


def cached_run(runs, display, renderer, mode):
    key = (renderer, mode)
    if key not in RUNS:
        RUNS[key] = run_host(runs, display, renderer, mode)
    return RUNS[key]


def summary_lines(platform):
    """One line per host run for the end of the test report."""
    for run in RUNS.values():
        read = ", ".join(f"{len(samples)} {stream} samples"
                         for stream, samples in run.samples.items())
        leaks = [text for _, text in run.log if LEAKS_LINE.fullmatch(text)]
        yield (f"{platform} {run.renderer} {run.mode}: {run.seconds:.1f} s, exit {run.returncode}, "
               f"{len(run.frames)} frames kept" + (f", {read}" if read else "")
               + (f", {leaks[-1]}" if leaks else ""))


@pytest.fixture(scope="module")
def plugin_run(runs, display, renderer):
    return cached_run(runs, display, renderer, "plugin remove")


@pytest.fixture(scope="module")
def baseline_run(runs, display, renderer):
    return cached_run(runs, display, renderer, "no-plugin remove")


def describe(run):
    return (f"{run.mode} run with {run.renderer}, exit {run.returncode}; log in {run.folder}; "
            f"stderr:\n{run.stderr[-2000:]}")


# ---------------------------------------------------------------------------------------------
# The overlay in a frame


def overlay_region(spec, lines, font_path):
    """The font, the layout of the lines and the size the source draws them at."""
    font = overlay_font(font_path, spec.size)
    layout = expected_layout(font, lines)
    margin = MARGINS[spec.outline, spec.shadow]
    return font, layout, (layout.width + margin, layout.height + margin)


LABELS = ["Frame: ", "Timestamp: "]
FIGURES = "0123456789."
# The room outline and shadow add to the text's size, by (outline, shadow).
MARGINS = {(False, False): 0, (True, False): 4, (False, True): 4, (True, True): 6}


def coverage_of(frame, spec):
    """The text's coverage from the channel its colour lights fully (the shades are black)."""
    channels = colour_channels(spec.colour)[:3]
    return frame[..., channels.index(1.0)]


def read_overlay(frame, spec, font_path):
    """The lines one overlay shows, read glyph by glyph, and the picture they should give."""
    font, layout, size = overlay_region(
        spec, ["Frame: 0", "Timestamp: 0000000000.000000"][: 2 if spec.show_time else 1],
        font_path)
    indent = OUTLINE_INDENT if spec.outline else 0
    region = coverage_of(frame, spec)[spec.y : spec.y + size[1], indent:]
    # Each line is its label and a number: the figures are read after the label's advance, from
    # the figures and the point alone, which keeps small sizes from reading a 9 as a t.
    lines = []
    for label, baseline in zip(LABELS, layout.baselines):
        start = advance(font, label)
        lines.append(label + read_line(region[:, start:], font, baseline, alphabet=FIGURES))
    font, layout, size = overlay_region(spec, lines, font_path)
    coverage = render_coverage(font, lines, layout, size, x=indent)
    offsets = (OUTLINE_OFFSETS if spec.outline else []) + ([SHADOW_OFFSET] if spec.shadow else [])
    picture = expected_picture(coverage, spec.colour, offsets)[..., :3]
    return lines, picture


def samples_at(samples, frame_time, within=0.0025):
    """The samples of a stream taken within a few milliseconds of the time a frame shows: the
    two sources read the clock one after the other in the same frame."""
    return [sample for sample in samples if abs(sample[0] - frame_time) <= within]


# ---------------------------------------------------------------------------------------------
# The tests


def test_module_loads_from_the_package_logs_its_version_and_no_warning(runs, plugin_run,
                                                                      baseline_run):
    run = plugin_run
    assert run.returncode == 0, describe(run)
    texts = [text for _, text in run.log]
    assert any(VERSION_LINE.fullmatch(text) for text in texts), describe(run)
    # The font and the effect come from the plug-in's data folder, where the host looks.
    data_folder = "kelvane/data" if runs["platform"] == "linux" else "data/obs-plugins/kelvane"
    paths = [text for text in texts if text.startswith(("Kelvane font path:",
                                                        "Kelvane effect path:"))]
    assert len(paths) == 2 * len(OVERLAYS), paths
    assert all(data_folder in path.replace("\\", "/") for path in paths), paths
    assert run.warnings_beyond(baseline_run) == [CREATION_LINE] * len(OVERLAYS), describe(run)
    if run.renderer == "d3d11":
        assert any(text.startswith("D3D11 loaded successfully") for text in texts), describe(run)


def test_frames_show_the_text_freetype_draws_and_the_numbers_published_for_them(runs,
                                                                               plugin_run):
    run = plugin_run
    assert run.returncode == 0, describe(run)
    assert len(run.frames) >= 12, describe(run)
    large, small = OVERLAYS
    numbers = []
    for index, frame in enumerate(run.frames):
        expected = np.zeros_like(frame)
        shown = {}
        for spec in OVERLAYS:
            lines, picture = read_overlay(frame, spec, runs["font"])
            shown[spec.stream] = lines
            height, width = picture.shape[:2]
            expected[spec.y : spec.y + height, :width] = picture
        difference = np.abs(frame - expected).max(axis=2)
        wrong = difference > PIXEL_TOLERANCE
        if wrong.any():
            rows, columns = np.nonzero(wrong)
            from PIL import Image

            for suffix, picture in (("actual", frame), ("expected", expected)):
                Image.fromarray(np.round(picture * 255).astype(np.uint8), "RGB").save(
                    run.folder / f"frame_{index:03d}.{suffix}.png")
            raise AssertionError(
                f"frame {index} ({shown}): {wrong.sum()} pixels differ by up to "
                f"{difference.max() * 255:.0f} levels in x {columns.min()}..{columns.max()}, "
                f"y {rows.min()}..{rows.max()}; pictures in {run.folder}")

        frame_line, time_line = shown[large.stream]
        match = re.fullmatch(r"Frame: (\d+)", frame_line)
        assert match, shown
        number = int(match.group(1))
        assert shown[small.stream] == [frame_line], shown
        match = re.fullmatch(r"Timestamp: (\d+\.\d{3})000", time_line)
        assert match, shown
        frame_time = float(match.group(1))
        # The sample each source pushed in the tick that drew this frame carries its number.
        for spec in OVERLAYS:
            published = samples_at(run.samples[spec.stream], frame_time)
            assert published, f"frame {index}: no {spec.stream} sample at {frame_time}"
            assert number in [int(sample[1]) for sample in published], (index, shown, published)
        numbers.append(number)
    # Frames from before, during and after the recording.
    assert numbers[0] == 0 and numbers[-1] == 0 and max(numbers) > 0, numbers


def test_consumer_reads_consecutive_numbers_while_recording_and_0_otherwise(plugin_run):
    run = plugin_run
    assert run.returncode == 0, describe(run)
    for stream, samples in run.samples.items():
        numbers = [int(sample[1]) for sample in samples]
        counted = [number for number in numbers if number]
        first = numbers.index(1) if 1 in numbers else None
        assert first is not None and first > 0, (stream, numbers)
        assert counted == list(range(1, len(counted) + 1)), (stream, numbers)
        assert numbers[first : first + len(counted)] == counted, (stream, numbers)
        assert len(counted) in RECORDED_FRAMES, (stream, len(counted))
        assert numbers[first + len(counted) :] and not any(numbers[first + len(counted) :])
        # One sample per tick: wall-clock times rise, and each interval is a whole number of
        # frames at 30 per second (more than one where libobs, busy, let a frame go).
        times = [sample[0] for sample in samples]
        assert all(later > earlier for earlier, later in zip(times, times[1:])), stream
        frames = [sample[2] * 30 for sample in samples[1:]]
        assert all(round(count) >= 1 and abs(count - round(count)) < 0.06 for count in frames), (
            stream, frames)


def test_no_more_leaks_in_the_host_than_without_the_plugin(plugin_run, baseline_run):
    assert baseline_run.returncode == 0, describe(baseline_run)
    assert plugin_run.leaks() <= baseline_run.leaks(), (plugin_run.leaks(), baseline_run.leaks())


def test_a_scene_left_at_shutdown_is_destroyed_after_unload_without_a_crash(runs, display,
                                                                          renderer):
    # libobs destroys the sources of a scene left in its main canvas after it unloaded the
    # modules: their faces are closed, and their outlets destroyed, after the module's unload. A
    # scene left behind costs libobs allocations of its own, so the comparison is with an empty
    # scene left behind. The renderer plays no part in it: the first one alone runs it.
    if renderer != runs["renderers"][0]:
        pytest.skip("runs with the first renderer")
    run = cached_run(runs, display, renderer, "plugin leave")
    baseline_run = cached_run(runs, display, renderer, "no-plugin leave")
    assert baseline_run.returncode == 0, describe(baseline_run)
    assert run.returncode == 0, describe(run)
    texts = [text for _, text in run.log]
    shutdown = texts.index("kelvane_libobs_host: shutting down")
    destroyed = [text for text in texts[shutdown:]
                 if re.fullmatch(r"source 'Kelvane \w+' .*destroyed", text)]
    assert len(destroyed) == len(OVERLAYS), texts[shutdown:]
    assert run.leaks() <= baseline_run.leaks(), (run.leaks(), baseline_run.leaks())
    # libobs says this of each source it destroys with a scene left behind, its own colour source
    # ("color_source_v3" of image-source) as well.
    double_destroy = ("Double destroy just occurred. Something called addref on a source after it "
                      "was already fully released, I guess.")
    assert run.warnings_beyond(baseline_run, [double_destroy] * len(OVERLAYS)) == [
        CREATION_LINE] * len(OVERLAYS), describe(run)


def test_frame_code_drawn_by_the_real_libobs_decodes_to_the_published_numbers(runs, display,
                                                                              renderer):
    # The large source with its frame code under its lines, read back by PyPI's zxing-cpp from
    # the frames libobs rendered: the numbers and times its stream published, one run id, the
    # time of its frame 1.
    import frame_code_payload

    run = cached_run(runs, display, renderer, "plugin-code remove")
    assert run.returncode == 0, describe(run)
    published = run.samples[OVERLAYS[0].stream]
    first_frames = [sample for sample in published if int(sample[1]) == 1]
    assert first_frames, describe(run)
    run_id = round(first_frames[0][0] * 1000)
    by_number = {int(sample[1]): round(sample[0] * 1000) for sample in published}
    counted = 0
    for index, frame in enumerate(run.frames):
        picture = np.clip(frame * 255 + 0.5, 0, 255).astype(np.uint8)
        codes = frame_code_payload.read_codes(picture)
        assert len(codes) == 1, f"frame {index}: {codes}; {describe(run)}"
        code = codes[0]
        if code.frame_number == 0:
            assert code.run_id == 0
            continue
        counted += 1
        assert code.run_id == run_id
        assert by_number.get(code.frame_number) == code.frame_time_ms, code
    assert counted >= 6, describe(run)

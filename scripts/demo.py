"""Shows Kelvane at work in the real host: installs the build into a private host home, starts the
host headless, adds a Kelvane source over the websocket, links it to LSL and reads its stream with
a consumer on this machine while the host idles and records, then switches the overlay on,
saves a screenshot of the source, and records once more with the overlay on to run kelvane-align
on that recording and the consumer's capture (saved as XDF).

Run by scripts/demo.sh inside a private network namespace; see there. Exits 0 when everything
did what it should, 1 with the reason otherwise.
"""

import argparse
import contextlib
import io
import os
import pathlib
import shlex
import sys
import time

from kelvane_host import harness as host_harness
from kelvane_host.harness import (
    add_kelvane_input, format_log, host_log, log_mark, request, source_screenshot_png, source_size,
    wait_for_log,
)

SOURCE_NAME = "Kelvane"
# The plug-in's stream type, spelled for C++ in frame_format/stream_format.h.
STREAM_TYPE = "OBS frame numbers"
RECORD_SECONDS = 2.0
OVERLAY_SETTINGS = {"showframe": True, "showts": True, "outline": True}
SCREENSHOT_PATH = host_harness.REPO_ROOT / ".demo" / "kelvane-overlay.png"
ALIGN_TOOL = "kelvane/bin/kelvane-align"
ALIGN_XDF_PATH = host_harness.REPO_ROOT / ".demo" / "kelvane-demo.xdf"
ALIGN_CSV_PATH = host_harness.REPO_ROOT / ".demo" / "kelvane-demo.align.csv"
# Software rendering is slow to start and stop a recording and to draw the first overlay.
WAIT_TIMEOUT = 60.0
# A canvas wide enough for both overlay lines at the default font size: with the outline the
# source is 457 pixels wide, and a narrower canvas cuts the Timestamp line at its right edge (the
# recording then shows no time to read back). Still small enough for software rendering.
DEMO_PROFILE = host_harness.host_profile(
    base_width=640, base_height=360, output_width=640, output_height=360
)


class demo_failed(Exception):
    """Something in the host or the stream was not as it should be; the text says what."""


def say(text=""):
    print(text, flush=True)


def shown(text):
    """Paths inside the work tree as the README shows them: relative to it."""
    return text.replace(f"{host_harness.REPO_ROOT}/", "")


def show_log(entries, indent="    "):
    for line in format_log(entries).splitlines():
        say(indent + shown(line))


def relative(path):
    try:
        return pathlib.Path(path).resolve().relative_to(host_harness.REPO_ROOT)
    except ValueError:
        return path


def outlet_lines(entries):
    """The source's outlet lines among log entries (liblsl's own output left out)."""
    return [entry for entry in entries if entry.level and "LSL outlet" in entry.text]


def update_source(session, settings, last_line):
    """Changes the source's settings; returns the log of the update, which the host applies at
    its next video tick."""
    mark = log_mark(session)
    request(session, "SetInputSettings", {"inputName": SOURCE_NAME, "inputSettings": settings})
    wait_for_log(session, last_line, since=mark)
    return host_log(session)[mark:]


def describe_host(session):
    version = request(session, "GetVersion")
    video = request(session, "GetVideoSettings")
    say(
        f"host: OBS {version['obsVersion']} with websocket {version['obsWebSocketVersion']}, "
        f"canvas {video['baseWidth']}x{video['baseHeight']} at "
        f"{video['fpsNumerator'] / video['fpsDenominator']:g} fps, display {session.display}"
    )
    log = host_log(session)
    if "kelvane.so" not in host_harness.loaded_modules(log):
        show_log([entry for entry in log if "kelvane" in entry.text.lower()])
        raise demo_failed("the host did not load kelvane.so")
    if "kelvane" not in request(session, "GetInputKindList")["inputKinds"]:
        raise demo_failed('the host lists no source kind "kelvane"')
    say('module kelvane.so loaded, source kind "kelvane" registered')


def create_source(session):
    mark = log_mark(session)
    scene_item_id = add_kelvane_input(session, SOURCE_NAME)
    wait_for_log(session, "no LSL outlet to stop", since=mark)
    # The host's own line about the new scene item follows the source's; show both together.
    wait_for_log(session, f"User added source '{SOURCE_NAME}'", since=mark)
    say(f'created input "{SOURCE_NAME}" in scene "Scene"; host log:')
    show_log([entry for entry in host_log(session)[mark:] if entry.level])
    return scene_item_id


def format_sample(sample):
    frame_time, frame_num, frame_dtime = sample
    return (
        f"    frame_time {frame_time:.3f}  frame_num {frame_num:4.0f}  "
        f"frame_dtime {frame_dtime:.4f}"
    )


def frame_numbers(samples):
    return [int(sample[1]) for sample in samples]


def run_consumer(session):
    """Links the source, resolves its stream and reads it idle, while recording and after."""
    update = update_source(session, {"link": True}, "Created LSL outlet")
    say('\n"link" on; host log:')
    show_log(outlet_lines(update))

    streams = host_harness.resolve_streams("type", STREAM_TYPE)
    if not streams:
        raise demo_failed(f'no LSL stream of type "{STREAM_TYPE}" found on this machine')
    with host_harness.lsl_consumer(streams[0]) as inlet:
        info = inlet.info(timeout=10.0)
        channels = host_harness.stream_description(info).find("channels")
        labels = ", ".join(
            f"{channel.findtext('label')} [{channel.findtext('unit')}]"
            for channel in (channels if channels is not None else [])
        )
        say(
            f'consumer: stream "{info.name()}", type "{info.type()}", source id '
            f'"{info.source_id()}", {info.channel_count()} channels at '
            f"{info.nominal_srate():g} Hz: {labels}"
        )

        idle, _ = host_harness.pull_samples(inlet, 0.5)
        say("not recording:")
        for sample in idle[:3]:
            say(format_sample(sample))
        if not idle or set(frame_numbers(idle)) != {0}:
            raise demo_failed(f"frame numbers while not recording: {frame_numbers(idle)}")

        host_harness.start_recording(session)
        recorded, _ = host_harness.pull_samples(inlet, RECORD_SECONDS)
        host_harness.stop_recording(session)
        after, _ = host_harness.pull_samples(inlet, 0.5)

    say(f"recording for {RECORD_SECONDS:g} s (StartRecord, StopRecord):")
    samples = recorded + after
    numbers = frame_numbers(samples)
    counting = [index for index, number in enumerate(numbers) if number != 0]
    if not counting:
        raise demo_failed("the frame numbers stayed 0 during the recording")
    first, last = counting[0], counting[-1]
    for sample in samples[first : first + 3]:
        say(format_sample(sample))
    say("    ...")
    for sample in samples[last - 1 : last + 1]:
        say(format_sample(sample))
    counted = numbers[first : last + 1]
    for position, number in enumerate(counted):
        if number != position + 1:
            raise demo_failed(
                f"frame number {position + 1} expected during the recording, got {number}; "
                f"around it: {counted[max(position - 3, 0) : position + 4]}"
            )
    if last == len(numbers) - 1:
        raise demo_failed(f"frame numbers did not return to 0 after StopRecord: {numbers[-5:]}")
    say(f"    {len(counted)} frames numbered 1 to {counted[-1]} without gap or repeat")
    say("after StopRecord:")
    say(format_sample(samples[-1]))


def capture_overlay(session, scene_item_id):
    """Switches the overlay on and saves the source, as the host renders it, as a PNG file."""
    # The outlet stays across this change, so there is no log line to wait for: the source's
    # size, which the overlay's first frame sets, tells that the update was applied.
    request(session, "SetInputSettings",
            {"inputName": SOURCE_NAME, "inputSettings": OVERLAY_SETTINGS})
    say("\noverlay on (" + ", ".join(f'"{key}"' for key in OVERLAY_SETTINGS) + ")")
    deadline = time.monotonic() + WAIT_TIMEOUT
    while (size := source_size(session, scene_item_id)) == (0, 0):
        if time.monotonic() > deadline:
            raise demo_failed(f"the source still reports 0 x 0 {WAIT_TIMEOUT:g} s after the change")
        time.sleep(0.1)
    # Let a few frames pass so that the frame line shows a settled number.
    time.sleep(0.5)
    size = source_size(session, scene_item_id)

    png = source_screenshot_png(session, SOURCE_NAME)
    SCREENSHOT_PATH.parent.mkdir(parents=True, exist_ok=True)
    SCREENSHOT_PATH.write_bytes(png)

    from PIL import Image

    with Image.open(io.BytesIO(png)) as image:
        image_size = image.size
        visible = image.convert("RGBA").getextrema()[3][1] > 0
    say(f"    source size the host reports: {size[0]} x {size[1]}")
    say(
        f"    screenshot: {relative(SCREENSHOT_PATH)} (PNG, {image_size[0]} x {image_size[1]}, "
        f"{len(png)} bytes)"
    )
    if not visible:
        raise demo_failed("the screenshot of the source is fully transparent: no overlay drawn")


def align_recording(session):
    """Records with the overlay on while a consumer captures the stream, saves the capture as
    XDF and runs kelvane-align on the recording and the capture."""
    import subprocess

    import pylsl
    from kelvane_host.xdf_writer import xdf_bytes

    streams = host_harness.resolve_streams("type", STREAM_TYPE)
    if not streams:
        raise demo_failed(f'no LSL stream of type "{STREAM_TYPE}" found on this machine')
    with host_harness.lsl_consumer(streams[0]) as inlet:
        offsets = [(pylsl.local_clock(), inlet.time_correction())]
        host_harness.start_recording(session)
        time.sleep(RECORD_SECONDS)
        video = host_harness.stop_recording(session)
        samples, stamps = host_harness.pull_samples(inlet, 0.5)
        offsets.append((pylsl.local_clock(), inlet.time_correction()))
        header = inlet.info().as_xml()
    ALIGN_XDF_PATH.write_bytes(xdf_bytes(1, header, samples, stamps, offsets))
    tool = session.plugin_prefix / ALIGN_TOOL
    command = [str(tool), str(video), str(ALIGN_XDF_PATH), "-o", str(ALIGN_CSV_PATH)]
    say(f"\nrecorded {RECORD_SECONDS:g} s with the overlay on; the consumer's capture saved as "
        f"{relative(ALIGN_XDF_PATH)}")
    say(f"$ {relative(tool)} {shlex.quote(str(relative(video)))} {relative(ALIGN_XDF_PATH)} "
        f"-o {relative(ALIGN_CSV_PATH)}")
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=120, check=False)
    for line in result.stdout.splitlines():
        say("    " + shown(line))
    if result.returncode != 0:
        raise demo_failed(f"kelvane-align exited with status {result.returncode}")
    say(f"$ head -4 {relative(ALIGN_CSV_PATH)}")
    for line in ALIGN_CSV_PATH.read_text().splitlines()[:4]:
        say("    " + line)


def remove_source(session):
    mark = log_mark(session)
    request(session, "RemoveInput", {"inputName": SOURCE_NAME})
    wait_for_log(session, "LSL outlet destroyed", since=mark)
    say(f'\nremoved input "{SOURCE_NAME}"; host log:')
    show_log(outlet_lines(host_log(session)[mark:]))


@contextlib.contextmanager
def native_stderr_to(path):
    """Sends what native code writes to standard error (liblsl's own log in this process) to a
    file, while Python's messages still reach the terminal."""
    path.parent.mkdir(parents=True, exist_ok=True)
    sys.stderr.flush()
    terminal = os.dup(2)
    with open(path, "wb") as log_file:
        os.dup2(log_file.fileno(), 2)
    saved_stderr = sys.stderr
    sys.stderr = os.fdopen(os.dup(terminal), "w", buffering=1)
    try:
        yield
    finally:
        sys.stderr.flush()
        sys.stderr = saved_stderr
        os.dup2(terminal, 2)
        os.close(terminal)


def run(build_dir):
    home = host_harness.host_home_of_build(build_dir)
    lsl_config = host_harness.write_lsl_config(home.parent / "lsl_api.cfg")
    # pylsl finds its library when first imported, and liblsl reads its configuration then.
    os.environ.update(host_harness.lsl_environment(lsl_config))

    session = host_harness.start_session(
        build_dir, name="demo", lsl_config=lsl_config, profile=DEMO_PROFILE
    )
    failure = None
    try:
        say(f"module installed at {relative(session.plugin_prefix / host_harness.MODULE_PATH)}")
        describe_host(session)
        scene_item_id = create_source(session)
        run_consumer(session)
        capture_overlay(session, scene_item_id)
        align_recording(session)
        remove_source(session)
    except (demo_failed, host_harness.host_error) as error:
        failure = str(error)
    finally:
        # The host asks for confirmation before it quits while recording.
        with contextlib.suppress(host_harness.host_error):
            if request(session, "GetRecordStatus")["outputActive"]:
                host_harness.stop_recording(session)
        code = host_harness.stop_session(session)

    leaks = [
        entry.text for entry in host_log(session) if entry.text.startswith("Number of memory leaks")
    ]
    say(
        f"\nhost stopped with exit code {code}{' (killed)' if session.host_killed else ''}; "
        + (leaks[-1] if leaks else "no leak count in its log")
    )
    say(f"full host log: {relative(session.host_output_path)}")
    if failure is None and (code != 0 or session.host_killed):
        failure = "the host did not exit cleanly"
    elif failure is None and leaks != ["Number of memory leaks: 0"]:
        failure = "the host reports memory leaks"
    return failure


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="build configured for the demo home")
    arguments = parser.parse_args()

    say("Kelvane demo")
    liblsl_log = host_harness.REPO_ROOT / ".demo" / "logs" / "demo.consumer-liblsl.log"
    try:
        with native_stderr_to(liblsl_log):
            failure = run(pathlib.Path(arguments.build_dir))
    except host_harness.host_error as error:
        failure = str(error)
    if failure:
        say(f"\ndemo FAILED: {failure}")
        return 1
    say("\ndemo done")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The frame code in the real host: the source's pictures (screenshots and a recording's frames)
read back by PyPI's zxing-cpp, an independent decoder, give the frame numbers the host counted,
one run id for the whole recording (frame 1's time), and each frame's own time."""

import time

import numpy as np
from PIL import Image

import frame_code_payload as payload
from kelvane_host.harness import (
    add_kelvane_input, count_video_frames, extract_video_frame, source_screenshot, source_size,
    start_recording, stop_recording,
)

WAIT_TIMEOUT = 30.0
MODULE_SIZE = 3


# How late a loaded machine may read the wall clock at one tick against another.
TICK_JITTER_MS = 50


def wait_for(what, probe, timeout=WAIT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.05)


def screenshot_codes(host, name):
    picture = np.asarray(source_screenshot(host, name))
    return picture, payload.read_codes(picture)


def test_screenshots_and_recorded_frames_decode_to_the_counted_frames(host, tmp_path):
    name = "Kelvane frame code"
    item = add_kelvane_input(host, name, {"showframe": True, "showcode": True,
                                          "codemodule": MODULE_SIZE})
    side = MODULE_SIZE * payload.SPAN_MODULES
    width, height = wait_for("the code in the reported size",
                             lambda: (lambda size: size if size[1] > side else None)(
                                 source_size(host, item)))
    assert width >= side

    # Not counting: frame 0 of no run.
    picture, codes = wait_for("a screenshot with the code",
                              lambda: (lambda shot: shot if shot[1] else None)(
                                  screenshot_codes(host, name)))
    width, height = source_size(host, item)
    assert picture.shape[:2] == (height, width)
    assert [(code.frame_number, code.run_id) for code in codes] == [(0, 0)]

    started = time.time()
    start_recording(host)
    first = wait_for("a counted frame", lambda: [
        code for code in screenshot_codes(host, name)[1] if code.frame_number > 0])[0]
    time.sleep(0.5)
    _, later = screenshot_codes(host, name)
    path = stop_recording(host)
    stopped = time.time()

    # The run id is the time of frame 1: within the recording's first moments, and frame n's
    # time lies about (n - 1) frame intervals after it. Each time is the wall clock read at its
    # tick, which a loaded machine delays by some milliseconds now and then.
    assert started - 2.0 <= first.run_id / 1000 <= stopped
    assert len(later) == 1 and later[0].run_id == first.run_id
    assert later[0].frame_number > first.frame_number
    for code in (first, later[0]):
        assert code.frame_time_ms >= code.run_id + (code.frame_number - 1) * 30 - TICK_JITTER_MS

    # Every frame of the file shows a code that decodes, counting up from 1 in one run.
    frames = count_video_frames(path)
    assert frames >= 10
    numbers = []
    for index in range(frames):
        image = extract_video_frame(path, index, tmp_path / f"frame-{index}.png")
        codes = payload.read_codes(np.asarray(Image.open(image).convert("L")))
        assert len(codes) == 1, f"frame {index}: {codes}"
        # The host may write a frame or two before the count starts or after it ends: 0 of no
        # run.
        assert codes[0].run_id == (first.run_id if codes[0].frame_number else 0)
        numbers.append(codes[0].frame_number)
    counted = [number for number in numbers if number > 0]
    assert counted[0] in (1, 2)
    # A host that falls behind outputs a frame twice (and may drop one): the numbers never go
    # back, and nearly every one of them is there.
    assert counted == sorted(counted), numbers
    assert len(set(counted)) >= 0.9 * (counted[-1] - counted[0] + 1), numbers

#!/usr/bin/env python3
"""Makes the README's overlay pictures from the real host:

    .venv/bin/python tests/host_app/make_readme_images.py [build dir]

The build (default build/ci, configured with `cmake --preset ci` and built) is installed into a
throw-away host home as for the real-host tests, and the host runs headless in a private network
namespace, which this script enters by itself. While the host records (so that the frame line
shows a running number) each picture is a screenshot of one Kelvane source as the host renders
it, laid over a grey checkerboard so that white text and a black outline both show. The host
draws the glyphs premultiplied onto transparent black, so they are laid over the board the same
way: the picture's colour plus the board times one minus its alpha.
"""

import os
import pathlib
import socket
import sys
import time

import numpy as np
from PIL import Image

from kelvane_host import harness as host_harness

OUTPUT_DIR = host_harness.REPO_ROOT / "docs" / "images"
PICTURES = [
    ("overlay_default.png", {"showframe": True, "showts": True}),
    ("overlay_outline_shadow.png",
     {"showframe": True, "showts": True, "outline": True, "shadow": True}),
    ("overlay_red_60.png",
     {"showframe": True, "showts": True, "fontsize": 60, "color": 0xFF0000FF}),
]
PADDING = 12
BOARD_SQUARE = 8
BOARD_COLOURS = ((88, 88, 88), (112, 112, 112))
RECORDING_WARM_UP = 2.0
WAIT_TIMEOUT = 30.0


def in_private_network():
    return sorted(name for _, name in socket.if_nameindex()) == ["lo"]


def checkerboard(width, height):
    rows, columns = np.indices((height, width)) // BOARD_SQUARE
    board = np.empty((height, width, 3))
    board[:] = BOARD_COLOURS[0]
    board[(rows + columns) % 2 == 1] = BOARD_COLOURS[1]
    return board


def over_checkerboard(screenshot):
    """The screenshot (premultiplied RGBA) laid over a padded checkerboard, as RGB."""
    rgba = np.asarray(screenshot, dtype=np.float64)
    height, width = rgba.shape[:2]
    board = checkerboard(width + 2 * PADDING, height + 2 * PADDING)
    inner = board[PADDING : PADDING + height, PADDING : PADDING + width]
    inner[:] = rgba[..., :3] + inner * (1 - rgba[..., 3:] / 255)
    return Image.fromarray(np.clip(np.round(board), 0, 255).astype(np.uint8), "RGB")


def wait_for_text(session, scene_item_id):
    """Waits until the source has measured its text (its size is no longer only the margin)."""
    deadline = time.monotonic() + WAIT_TIMEOUT
    while True:
        if host_harness.source_size(session, scene_item_id)[1] > 6:
            return
        if time.monotonic() > deadline:
            raise host_harness.host_error("the Kelvane source measured no text")
        time.sleep(0.05)


def make_pictures(build_dir):
    OUTPUT_DIR.mkdir(parents=True, exist_ok=True)
    with host_harness.running_host(build_dir, name="readme_images") as session:
        # Every source counts the recorded frames from the first it sees: create them all first.
        names = []
        for number, (_, settings) in enumerate(PICTURES, start=1):
            names.append(f"Kelvane {number}")
            scene_item_id = host_harness.add_kelvane_input(session, names[-1], settings)
            wait_for_text(session, scene_item_id)
        host_harness.start_recording(session)
        time.sleep(RECORDING_WARM_UP)
        for name, (file_name, _) in zip(names, PICTURES):
            screenshot = host_harness.source_screenshot(session, name)
            path = OUTPUT_DIR / file_name
            over_checkerboard(screenshot).save(path, optimize=True)
            print(f"{path.relative_to(host_harness.REPO_ROOT)}: {screenshot.size[0]} x "
                  f"{screenshot.size[1]} source, {path.stat().st_size} bytes")
        host_harness.stop_recording(session)


def main():
    build_dir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else host_harness.REPO_ROOT / "build"
                             / "ci").resolve()
    if not in_private_network():
        enter = pathlib.Path(__file__).resolve().parent / "in_private_network.sh"
        script = str(pathlib.Path(__file__).resolve())
        os.execv(str(enter), [str(enter), sys.executable, script, str(build_dir)])
    make_pictures(build_dir)


if __name__ == "__main__":
    main()

"""The frame code's payload as the tests read it, written from its layout (overlay/frame_code.h):
a format digit, the frame number (10 digits), the run id and the frame's time in milliseconds (13
digits each), and a CRC-32 of those 37 digits (10 digits). Decoded by PyPI's zxing-cpp, a decoder
independent of the plug-in's encoder and of kelvane-align's reader."""

import dataclasses
import zlib

import numpy as np

MODULES = 25
QUIET_MODULES = 4
SPAN_MODULES = MODULES + 2 * QUIET_MODULES


@dataclasses.dataclass(frozen=True)
class code_reading:
    frame_number: int
    run_id: int
    frame_time_ms: int


def parse(text):
    """The payload's fields, or None for a text of another shape or whose check fails."""
    if len(text) != 47 or not text.isdigit() or text[0] != "1":
        return None
    if int(text[37:]) != zlib.crc32(text[:37].encode()):
        return None
    return code_reading(int(text[1:11]), int(text[11:24]), int(text[24:37]))


def read_codes(picture):
    """Every frame code zxing-cpp finds in a picture (a numpy array: luma, RGB or RGBA over
    black), as code_reading."""
    import zxingcpp

    array = np.asarray(picture)
    if array.ndim == 3 and array.shape[2] == 4:
        array = array[..., :3]
    found = []
    for result in zxingcpp.read_barcodes(np.ascontiguousarray(array),
                                         formats=zxingcpp.BarcodeFormat.QRCode):
        reading = parse(result.text)
        if reading:
            found.append(reading)
    return found

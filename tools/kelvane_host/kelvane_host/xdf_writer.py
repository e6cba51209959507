"""A small XDF writer for the tests and the demo: what an LSL recorder saves of a captured stream.

Writes the file header, one stream header with the stream's full info, its samples with their
time stamps, clock offsets and a footer, as chunks in the XDF layout (little endian; each chunk
a variable-length byte count, a 16-bit tag and its content).
"""

import struct

TAG_FILE_HEADER = 1
TAG_STREAM_HEADER = 2
TAG_SAMPLES = 3
TAG_CLOCK_OFFSET = 4
TAG_STREAM_FOOTER = 6


def _variable_length(value):
    if value < 256:
        return struct.pack("<BB", 1, value)
    if value < 2**32:
        return struct.pack("<BI", 4, value)
    return struct.pack("<BQ", 8, value)


def _chunk(tag, content):
    return _variable_length(len(content) + 2) + struct.pack("<H", tag) + content


def xdf_bytes(stream_id, header_xml, samples, time_stamps, clock_offsets=(), chunk_size=500):
    """The XDF file of one double64 stream: header_xml is the stream's info as XML, samples its
    rows, time_stamps one per row, clock_offsets (collection time, offset) pairs."""
    out = [b"XDF:"]
    out.append(_chunk(TAG_FILE_HEADER, b'<?xml version="1.0"?><info><version>1.0</version></info>'))
    out.append(_chunk(TAG_STREAM_HEADER, struct.pack("<I", stream_id) + header_xml.encode()))
    for start in range(0, len(samples), chunk_size):
        rows = samples[start : start + chunk_size]
        stamps = time_stamps[start : start + chunk_size]
        content = [struct.pack("<I", stream_id), _variable_length(len(rows))]
        for row, stamp in zip(rows, stamps):
            content.append(struct.pack("<Bd", 8, stamp))
            content.append(struct.pack(f"<{len(row)}d", *row))
        out.append(_chunk(TAG_SAMPLES, b"".join(content)))
    for collection_time, offset in clock_offsets:
        out.append(
            _chunk(TAG_CLOCK_OFFSET, struct.pack("<Idd", stream_id, collection_time, offset))
        )
    footer = (
        f"<?xml version=\"1.0\"?><info><first_timestamp>{time_stamps[0] if time_stamps else 0}"
        f"</first_timestamp><last_timestamp>{time_stamps[-1] if time_stamps else 0}"
        f"</last_timestamp><sample_count>{len(samples)}</sample_count></info>"
    )
    out.append(_chunk(TAG_STREAM_FOOTER, struct.pack("<I", stream_id) + footer.encode()))
    return b"".join(out)

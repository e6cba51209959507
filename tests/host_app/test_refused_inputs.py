"""What a remote-control client or a damaged installation can hand the plug-in, in the real host:
data files that are no ordinary files, stream names that an XDF file cannot hold, and settings of
the wrong type. None of them may crash or block the host; each is refused or replaced, and the log
says which and why.
"""

import contextlib
import os
import subprocess
import time

import msgpack
import pyxdf
import pytest
import websocket

from kelvane_host import harness as host_harness
from align_matrix_cases import labrecorder
from kelvane_host.harness import (
    add_kelvane_input, find_in_order, host_log, log_mark, request as host_request, start_session,
    stop_session, wait_for_log,
)

SOURCE_NAME = "Kelvane"
STREAM_TYPE = "OBS frame numbers"
FONT_OFF = 'Kelvane: the font could not be loaded; "showframe" and "showts" were switched off'
# LabRecorderCLI resolves once, for about a second; a run that found nothing is started again.
LABRECORDER_ATTEMPTS = 5


# ---------------------------------------------------------------------------------------------
# Data files that are no files


def replace_with_directory(path):
    path.unlink()
    path.mkdir()


def replace_with_fifo(path):
    path.unlink()
    os.mkfifo(path)


def replace_with_device(path):
    path.unlink()
    path.symlink_to("/dev/zero")


def replace_with_empty(path):
    path.write_bytes(b"")


def replace_with_truncated(path):
    # What a copy cut short leaves: the first kilobyte.
    path.write_bytes(path.read_bytes()[:1024])


def replace_with_huge(path, max_bytes):
    # Sparse: the size is what counts.
    with open(path, "r+b") as file:
        file.truncate(max_bytes + 1)


EFFECT_MAX_BYTES = 1 << 20
FONT_MAX_BYTES = 64 << 20


def replacement(kind, max_bytes):
    return {
        "directory": (replace_with_directory, "it is a directory, not a regular file"),
        "FIFO": (replace_with_fifo, "it is a FIFO (named pipe), not a regular file"),
        "device": (replace_with_device, "it is a device, not a regular file"),
        "empty": (replace_with_empty, "it is empty"),
        "huge": (lambda path: replace_with_huge(path, max_bytes),
                 f"it takes {max_bytes + 1} bytes, more than the {max_bytes} such a file may take"),
        # The host's compiler and FreeType name what is wrong with a file cut short.
        "truncated": (replace_with_truncated, None),
    }[kind]


@pytest.mark.parametrize(
    "effect_kind,font_kind",
    [("directory", "FIFO"), ("FIFO", "directory"), ("empty", "huge"), ("huge", "device"),
     ("truncated", "truncated")],
    ids=["effect directory, font FIFO", "effect FIFO, font directory",
         "effect empty, font huge", "effect huge, font device", "both truncated"],
)
def test_data_files_that_are_no_files_neither_crash_nor_block_the_host(
    build_dir, request, effect_kind, font_kind
):
    replace_effect, effect_reason = replacement(effect_kind, EFFECT_MAX_BYTES)
    replace_font, font_reason = replacement(font_kind, FONT_MAX_BYTES)
    font_reason = font_reason or "locations (loca) table missing"

    def install(prefix):
        host_harness.install_module(build_dir, prefix.parents[2])
        replace_effect(prefix / host_harness.EFFECT_PATH)
        replace_font(prefix / host_harness.FONT_PATH)

    session = start_session(build_dir, name=request.node.name, install=install)
    try:
        effect = session.plugin_prefix / host_harness.EFFECT_PATH
        font = session.plugin_prefix / host_harness.FONT_PATH
        mark = log_mark(session)
        # Before the check, a directory crashed the host's file reader and a FIFO kept FreeType
        # (and with it CreateInput) waiting for a writer.
        started = time.monotonic()
        add_kelvane_input(session, SOURCE_NAME, {"showframe": True, "showts": True})
        wait_for_log(session, FONT_OFF, since=mark)
        assert time.monotonic() - started < host_harness.REQUEST_TIMEOUT
        effect_line = f"Kelvane: could not load the effect {effect}: "
        find_in_order(
            host_log(session),
            [
                ("warning", effect_line + (effect_reason or "")),
                ("warning", f"FT2-text: Failed to load font {font}: {font_reason}"),
                ("warning", FONT_OFF),
            ],
            since=mark,
        )
        settings = host_request(session, "GetInputSettings", {"inputName": SOURCE_NAME})
        assert settings["inputSettings"]["showframe"] is False
        assert settings["inputSettings"]["showts"] is False
        # The host goes on serving: another update and a screenshot of the (empty) source.
        mark = log_mark(session)
        host_request(session, "SetInputSettings",
                {"inputName": SOURCE_NAME, "inputSettings": {"showframe": True}})
        wait_for_log(session, FONT_OFF, since=mark)
        host_request(session, "GetStats")
    finally:
        stop_session(session)
    assert session.crash is None
    assert not session.host_killed


# ---------------------------------------------------------------------------------------------
# One host for the names and the settings


@pytest.fixture(scope="module")
def input_host(build_dir, request):
    # LabRecorder finds the stream by link-scope multicast over loopback, which this namespace
    # carries once asked to.
    host_harness.require_private_network()
    subprocess.run(["ip", "link", "set", "lo", "multicast", "on"], check=True)
    subprocess.run(["ip", "route", "replace", "224.0.0.0/4", "dev", "lo"], check=True)
    config = host_harness.REPO_ROOT / ".host-test" / "refused_lsl.cfg"
    host_harness.write_lsl_config(config)
    config.write_text(config.read_text().replace("ResolveScope = machine", "ResolveScope = link"))
    session = start_session(build_dir, name=request.module.__name__, lsl_config=config)
    try:
        mark = log_mark(session)
        add_kelvane_input(session, SOURCE_NAME)
        wait_for_log(session, "no LSL outlet to stop", since=mark)
        yield session
    finally:
        stop_session(session)


def apply_settings(host, settings, expected_text):
    mark = log_mark(host)
    host_request(host, "SetInputSettings", {"inputName": SOURCE_NAME, "inputSettings": settings})
    wait_for_log(host, expected_text, since=mark)
    return mark


def test_names_xml_cannot_hold_are_refused_and_recorded_files_stay_readable(input_host,
                                                                            tmp_path):
    host = input_host
    for name, code_point in [("OBS\ufffe", "U+FFFE"), ("OBS\uffff", "U+FFFF")]:
        apply_settings(host, {"link": False}, "Destroying LSL outlet")
        mark = apply_settings(host, {"name": name, "id": "refused", "link": True},
                              "no LSL outlet created")
        find_in_order(
            host_log(host),
            [("warning", f"Kelvane: the LSL stream name contains {code_point} at byte 3, which "
                         "XML does not allow and recorders cannot store; no LSL outlet created")],
            since=mark,
        )
        assert not any(e.text.startswith("Created LSL outlet") for e in host_log(host)[mark:])

    # What XML does allow is published, and LabRecorder's file of it reads in pyxdf's default
    # load: characters beyond the Basic Multilingual Plane, the markup characters, a C1 control.
    name = "Kelvane \u00e9 \u20ac \U0001d11e &<>\"' \u0085 \ufffd"
    source_id = "xml-\u00e9\U0001d11e"
    apply_settings(host, {"link": False}, "Destroying LSL outlet")
    apply_settings(host, {"name": name, "id": source_id, "link": True}, "Created LSL outlet")
    path = tmp_path / "names.xdf"
    with labrecorder(path, source_id, host.lsl_config, tmp_path / "labrecorder.log",
                     queries=[f'source_id="{source_id}"'], attempts=LABRECORDER_ATTEMPTS):
        time.sleep(2.0)
    streams, _header = pyxdf.load_xdf(str(path))
    frames = [s for s in streams if s["info"]["type"][0] == STREAM_TYPE]
    assert len(frames) == 1, [s["info"]["name"] for s in streams]
    assert frames[0]["info"]["name"][0] == name
    assert frames[0]["info"]["source_id"][0] == source_id
    assert len(frames[0]["time_stamps"]) > 10
    apply_settings(host, {"link": False, "name": "OBS", "id": "ID1"}, "Destroying LSL outlet")


def msgpack_request(connection, request_type, data):
    """One request over a MessagePack connection; text fields go out as raw bytes, UTF-8 or not."""
    message = {"op": 6, "d": {"requestType": request_type, "requestId": request_type,
                              "requestData": data}}
    connection.send_binary(msgpack.packb(message, use_bin_type=False))
    while True:
        answer = msgpack.unpackb(connection.recv(), raw=False,
                                 unicode_errors="surrogateescape")
        if answer.get("op") == 7:
            return answer["d"]


def test_a_name_that_is_not_utf8_is_refused_with_its_position(input_host):
    # The host's MessagePack encoding hands over any bytes as text; its JSON encoding cannot.
    host = input_host
    connection = websocket.create_connection(host_harness.WEBSOCKET_URL,
                                             subprotocols=["obswebsocket.msgpack"],
                                             timeout=host_harness.REQUEST_TIMEOUT)
    try:
        assert msgpack.unpackb(connection.recv())["op"] == 0
        connection.send_binary(msgpack.packb({"op": 1, "d": {"rpcVersion": 1}}))
        assert msgpack.unpackb(connection.recv())["op"] == 2
        apply_settings(host, {"link": False}, "Destroying LSL outlet")
        mark = log_mark(host)
        answer = msgpack_request(connection, "SetInputSettings", {
            "inputName": SOURCE_NAME.encode(),
            "inputSettings": {b"name": b"Caf\xe9 OBS", b"id": b"latin-1", b"link": True}})
        assert answer["requestStatus"]["result"] is True, answer
        wait_for_log(host, "no LSL outlet created", since=mark)
        find_in_order(
            host_log(host),
            [("info", "Creating LSL outlet: Caf? OBS latin-1"),
             ("warning", "Kelvane: the LSL stream name is not valid UTF-8 at byte 3 (0xE9), which "
                         "recorders cannot store; no LSL outlet created")],
            since=mark,
        )
        assert not any(e.text.startswith("Created LSL outlet") for e in host_log(host)[mark:])
        assert host_harness.resolve_streams("source_id", "latin-1", minimum=0, timeout=2.0) == []
    finally:
        # Put a name back that the host's own JSON answers can carry.
        with contextlib.suppress(Exception):
            apply_settings(host, {"link": False, "name": "OBS", "id": "ID1"},
                           "Destroying LSL outlet")
        connection.close()


def wrong_type(key, found, expected, used):
    return f'Kelvane: the setting "{key}" holds {found}, not {expected}; using {used}'


def test_settings_of_the_wrong_type_say_so_with_the_value_given(input_host):
    host = input_host
    white = "4294967295 (0xFFFFFFFF)"
    right = {"fontsize": 30, "color": 4294967295, "id": "ID1", "link": False}
    cases = [
        ("fontsize", "40", wrong_type("fontsize", 'the string "40"', "an integer", "30")),
        ("fontsize", 1e300, wrong_type("fontsize", "the number 1e+300", "an integer", "30")),
        ("color", "red", wrong_type("color", 'the string "red"', "an integer", white)),
        ("color", 4278190335.5,
         wrong_type("color", "the number 4278190335.5", "an integer", white)),
        ("color", True, wrong_type("color", "the boolean true", "an integer", white)),
        ("id", 5, wrong_type("id", "the integer 5", "a string", '"ID1"')),
        ("link", "yes", wrong_type("link", 'the string "yes"', "a boolean", "false")),
    ]
    for key, value, line in cases:
        settings = {key: value}
        mark = apply_settings(host, settings, line)
        find_in_order(host_log(host), [("warning", line)], since=mark)
        # Said once: an update that leaves it as it is says nothing more of it.
        mark = apply_settings(host, {"outline": True}, "Destroying LSL outlet")
        time.sleep(0.5)
        assert not any(line in e.text for e in host_log(host)[mark:])
        apply_settings(host, {key: right[key], "outline": False}, "Destroying LSL outlet")

    # At creation too: the host writes the defaults after the client's settings, and keeps the
    # client's type where it differs.
    mark = log_mark(host)
    add_kelvane_input(host, "Kelvane typed", {"fontsize": "40", "name": 7})
    wait_for_log(host, "no LSL outlet to stop", since=mark)
    find_in_order(host_log(host), [
        ("warning", wrong_type("name", "the integer 7", "a string", '"OBS"')),
        ("warning", wrong_type("fontsize", 'the string "40"', "an integer", "30")),
    ], since=mark)
    host_request(host, "RemoveInput", {"inputName": "Kelvane typed"})

    # Numbers as they should be: no type report, and a colour without alpha warned about.
    mark = apply_settings(host, {"fontsize": 40, "color": 0, "showframe": True},
                          "whose alpha is 0")
    entries = host_log(host)[mark:]
    find_in_order(entries, [("warning", 'Kelvane: the setting "color" 0 gives the colour '
                                        "0x00000000, whose alpha is 0: the text is drawn fully "
                                        "transparent")])
    assert not any("holds" in e.text for e in entries)
    apply_settings(host, {"showframe": False, "color": 4294967295}, "Destroying LSL outlet")

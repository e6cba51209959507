"""Kelvane in the real host: the module loads, registers its source type, and an instance with
the default settings is created, described and destroyed as the host's log and websocket show."""

import re

from kelvane_host.harness import (
    add_kelvane_input, find_in_order, format_log, host_log, loaded_modules, log_mark, request,
    source_size, stop_session, wait_for_log,
)

SOURCE_NAME = "Kelvane"
LOADED_LINE = re.compile(r"Kelvane \d+\.\d+\.\d+ loaded \(liblsl 1\.18\)")
MODULE_FAILURE_WORDS = ("Failed", "not loaded", "Skipping", "os_dlopen", "not found")


def test_module_loads_and_registers_its_source_type(host):
    log = host_log(host)
    mentions = [entry for entry in log if "kelvane" in entry.text.lower()]
    assert "kelvane.so" in loaded_modules(log), format_log(mentions)
    complaints = [
        entry
        for entry in mentions
        if entry.level in ("error", "warning") or any(w in entry.text for w in MODULE_FAILURE_WORDS)
    ]
    assert complaints == []
    # Once, at load: the plug-in's version and the liblsl it ships.
    loaded = [entry for entry in mentions if LOADED_LINE.fullmatch(entry.text)]
    assert [entry.level for entry in loaded] == ["info"], format_log(mentions)

    kinds = request(host, "GetInputKindList", {"unversioned": False})["inputKinds"]
    assert "kelvane" in kinds


# What creation writes as defaults; the host answers its defaults query with the same, without an
# instance (its properties window's "Defaults" button and the websocket read them there).
DEFAULT_SETTINGS = {
    "name": "OBS",
    "id": "ID1",
    "showframe": False,
    "showts": False,
    "link": False,
    "fontsize": 30,
    "color": 0xFFFFFFFF,
    "outline": False,
    "shadow": False,
    "unreachablestop": 0,
    "holdoff": 0,
    # The frame code under the text.
    "showcode": False,
    "codemodule": 4,
}


def test_the_hosts_defaults_query_returns_the_settings_defaults(host):
    defaults = request(host, "GetInputDefaultSettings", {"inputKind": "kelvane"})
    assert defaults["defaultInputSettings"] == DEFAULT_SETTINGS


def test_instance_lifecycle_with_default_settings(host):
    # The files in force are the installed copies in the plug-in's data folder.
    data_folder = host.plugin_prefix / "kelvane" / "data"
    font_path = data_folder / "Roboto-Black.ttf"
    effect_path = data_folder / "text_default.effect"
    assert font_path.is_file() and effect_path.is_file()

    mark = log_mark(host)
    scene_item_id = add_kelvane_input(host, SOURCE_NAME)
    wait_for_log(host, "no LSL outlet to stop", since=mark)
    # The first update runs with "link" off, so the outlet is torn down before it ever existed.
    find_in_order(
        host_log(host),
        [
            ("info", f"Kelvane font path: {font_path}"),
            ("info", f"Kelvane effect path: {effect_path}"),
            ("info", "Destroying LSL outlet"),
            ("info", "no LSL outlet to stop"),
        ],
        since=mark,
    )
    creation_log = host_log(host)[mark:]
    assert not [entry for entry in creation_log if entry.level in ("error", "warning")]

    assert source_size(host, scene_item_id) == (0, 0)

    kind = request(host, "GetInputSettings", {"inputName": SOURCE_NAME})["inputKind"]
    assert kind == "kelvane"
    items = request(
        host,
        "GetInputPropertiesListPropertyItems",
        {"inputName": SOURCE_NAME, "propertyName": "cntlist"},
    )["propertyItems"]
    assert [(item["itemName"], item["itemValue"]) for item in items] == [
        ("Recorded", "Recorded"),
        ("Streamed", "Streamed"),
    ]

    mark = log_mark(host)
    request(host, "RemoveInput", {"inputName": SOURCE_NAME})
    wait_for_log(host, "no LSL outlet to stop", since=mark)
    find_in_order(host_log(host), ["Destroying LSL outlet", "no LSL outlet to stop"], since=mark)
    inputs = request(host, "GetInputList")["inputs"]
    assert SOURCE_NAME not in [entry["inputName"] for entry in inputs]

    # A clean shutdown unloads the module; the host then counts what was never freed.
    assert stop_session(host) == 0
    assert not host.host_killed
    find_in_order(host_log(host), ["Number of memory leaks: 0"], since=mark)

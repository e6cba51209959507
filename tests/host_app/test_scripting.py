"""What lab scripts get from Kelvane over the real host's websocket: the vendor request
"GetStatus" (CallVendorRequest) listing every Kelvane source, the vendor event when automatic
start asks for a start or a stop, and the property sheet in the host's language."""

import json
import os
import time

import websocket

from kelvane_host.harness import (
    add_kelvane_input, find_in_order, host_error, host_log, host_profile, lsl_consumer, request,
    resolve_streams, running_host, wait_for_record_state,
)

# The protocol's event group of vendor events (EventSubscription::Vendors).
VENDOR_EVENTS = 1 << 9
RECORD_TIMEOUT = 60.0


def kelvane_status(host):
    answer = request(
        host, "CallVendorRequest", {"vendorName": "kelvane", "requestType": "GetStatus"}
    )
    assert answer["vendorName"] == "kelvane" and answer["requestType"] == "GetStatus"
    return answer["responseData"]


def sources_by_name(status):
    return {source["sourceName"]: source for source in status["sources"]}


def wait_for_vendor_event(host, event_type, timeout=RECORD_TIMEOUT):
    """The next vendor event of ours of that type, from those already received or still coming."""
    client = host.client
    deadline = time.monotonic() + timeout
    while True:
        for index, event in enumerate(client.events):
            data = event.get("eventData", {})
            if (
                event.get("eventType") == "VendorEvent"
                and data.get("vendorName") == "kelvane"
                and data.get("eventType") == event_type
            ):
                del client.events[: index + 1]
                return data["eventData"]
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise host_error(f"no vendor event {event_type} within {timeout} s: {client.events}")
        client.connection.settimeout(remaining)
        try:
            message = json.loads(client.connection.recv())
        except websocket.WebSocketTimeoutException:
            continue
        if message.get("op") == 5:
            client.events.append(message["d"])


def test_status_request_and_automatic_start_events_over_the_websocket(build_dir):
    with running_host(
        build_dir,
        name="scripting_status",
        lsl_config=os.environ["LSLAPICFG"],
        event_subscriptions=VENDOR_EVENTS,
    ) as host:
        find_in_order(
            host_log(host), [("info", 'Kelvane: vendor "kelvane" registered with obs-websocket')]
        )
        assert kelvane_status(host)["sources"] == []

        add_kelvane_input(
            host,
            "Front",
            {"link": True, "name": "Front camera", "id": "scripting-front", "autostart": True},
        )
        add_kelvane_input(host, "Side", {"cntlist": "Streamed", "name": "Side camera"})
        status = kelvane_status(host)
        assert status["pluginVersion"]
        sources = sources_by_name(status)
        assert sorted(sources) == ["Front", "Side"]
        idle = {"request": "none", "output": "recording", "reason": "none", "requestsMade": 0}
        assert sources["Side"] == {
            "sourceName": "Side",
            "streamName": "Side camera",
            "streamId": "ID1",
            "linked": False,
            "hasConsumers": False,
            "frameNumber": 0,
            "countedOutput": "streaming",
            "autoStart": False,
            "autoStartLastRequest": idle,
        }
        front = sources["Front"]
        assert (front["streamName"], front["streamId"]) == ("Front camera", "scripting-front")
        assert front["linked"] and front["autoStart"] and not front["hasConsumers"]
        assert front["countedOutput"] == "recording"
        assert front["autoStartLastRequest"] == idle

        # A recorder connects: automatic start records, the event says so, the status follows.
        (info,) = resolve_streams("source_id", "scripting-front")
        with lsl_consumer(info):
            started = wait_for_vendor_event(host, "AutoStartRequest")
            assert started["sourceName"] == "Front"
            assert started["streamId"] == "scripting-front"
            assert (started["request"], started["output"], started["reason"]) == (
                "start",
                "recording",
                "consumer_connected",
            )
            wait_for_record_state(host, True, timeout=RECORD_TIMEOUT)
            time.sleep(1.0)
            front = sources_by_name(kelvane_status(host))["Front"]
            assert front["hasConsumers"]
            assert front["frameNumber"] > 0
            assert front["autoStartLastRequest"]["request"] == "start"
            later = sources_by_name(kelvane_status(host))["Front"]["frameNumber"]
            assert later >= front["frameNumber"]

        stopped = wait_for_vendor_event(host, "AutoStartRequest")
        assert (stopped["request"], stopped["reason"]) == ("stop", "last_consumer_left")
        assert stopped["frameNumber"] > 0
        wait_for_record_state(host, False, timeout=RECORD_TIMEOUT)
        front = sources_by_name(kelvane_status(host))["Front"]
        assert front["autoStartLastRequest"]["requestsMade"] == 2
        assert not front["hasConsumers"]

        # The host destroys a removed input once its last reference goes, a moment later.
        request(host, "RemoveInput", {"inputName": "Side"})
        deadline = time.monotonic() + 10.0
        while len(kelvane_status(host)["sources"]) > 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert [s["sourceName"] for s in kelvane_status(host)["sources"]] == ["Front"]
        request(host, "RemoveInput", {"inputName": "Front"})


def count_list_items(host):
    answer = request(
        host,
        "GetInputPropertiesListPropertyItems",
        {"inputName": "Kelvane", "propertyName": "cntlist"},
    )
    return [(item["itemName"], item["itemValue"]) for item in answer["propertyItems"]]


def test_the_property_sheet_speaks_the_hosts_language(build_dir):
    cases = [
        ("", [("Recorded", "Recorded"), ("Streamed", "Streamed")]),
        ("de-DE", [("Aufgenommen", "Recorded"), ("Gestreamt", "Streamed")]),
    ]
    for language, expected in cases:
        with running_host(
            build_dir,
            name=f"scripting_locale_{language or 'default'}",
            lsl_config=os.environ["LSLAPICFG"],
            profile=host_profile(language=language),
        ) as host:
            # The default scene's name is in the host's language too.
            scene = request(host, "GetCurrentProgramScene")["currentProgramSceneName"]
            request(
                host,
                "CreateInput",
                {"sceneName": scene, "inputName": "Kelvane", "inputKind": "kelvane"},
            )
            assert count_list_items(host) == expected, language
            request(host, "RemoveInput", {"inputName": "Kelvane"})

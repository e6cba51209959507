"""Shows Kelvane at work in the real host: installs the build into a private host home, starts the
host headless, adds a Kelvane source over the websocket and reports what the host did.

Run by scripts/demo.sh inside a private network namespace; see there.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "host_app"))

import host_harness  # noqa: E402
from host_harness import format_log, host_log, log_mark, request, wait_for_log  # noqa: E402

SOURCE_NAME = "Kelvane"


def say(text=""):
    print(text, flush=True)


def show_log(entries, indent="    "):
    for line in format_log(entries).splitlines():
        say(indent + line)


def relative(path):
    try:
        return pathlib.Path(path).resolve().relative_to(host_harness.REPO_ROOT)
    except ValueError:
        return path


def describe_host(session):
    version = request(session, "GetVersion")
    video = request(session, "GetVideoSettings")
    say(
        f"host: OBS {version['obsVersion']} with websocket {version['obsWebSocketVersion']}, "
        f"canvas {video['baseWidth']}x{video['baseHeight']} at "
        f"{video['fpsNumerator'] / video['fpsDenominator']:g} fps, display {session.display}"
    )
    log = host_log(session)
    loaded = "kelvane.so" in host_harness.loaded_modules(log)
    say(f"module kelvane.so loaded: {'yes' if loaded else 'NO'}")
    if not loaded:
        show_log([entry for entry in log if "kelvane" in entry.text.lower()])
    kinds = request(session, "GetInputKindList")["inputKinds"]
    registered = "kelvane" in kinds
    say(f"source kind \"kelvane\" registered: {'yes' if registered else 'NO'}")
    return loaded and registered


def create_source(session):
    mark = log_mark(session)
    created = request(
        session,
        "CreateInput",
        {
            "sceneName": "Scene",
            "inputName": SOURCE_NAME,
            "inputKind": "kelvane",
            "inputSettings": {},
            "sceneItemEnabled": True,
        },
    )
    scene_item_id = created["sceneItemId"]
    say(f"created input \"{SOURCE_NAME}\" in scene \"Scene\" (scene item {scene_item_id})")
    wait_for_log(session, "no LSL outlet to stop", since=mark)
    # The host's own line about the new scene item follows the source's; show both together.
    wait_for_log(session, f"User added source '{SOURCE_NAME}'", since=mark)
    say("host log at creation:")
    show_log(host_log(session)[mark:])

    transform = request(
        session, "GetSceneItemTransform", {"sceneName": "Scene", "sceneItemId": scene_item_id}
    )["sceneItemTransform"]
    say(f"size the source reports: {transform['sourceWidth']:g} x {transform['sourceHeight']:g}")

    items = request(
        session,
        "GetInputPropertiesListPropertyItems",
        {"inputName": SOURCE_NAME, "propertyName": "cntlist"},
    )["propertyItems"]
    say("\"Frames to count\" offers: " + ", ".join(item["itemName"] for item in items))


def remove_source(session):
    mark = log_mark(session)
    request(session, "RemoveInput", {"inputName": SOURCE_NAME})
    wait_for_log(session, "no LSL outlet to stop", since=mark)
    say(f"removed input \"{SOURCE_NAME}\"; host log:")
    show_log(host_log(session)[mark:])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True, help="build configured for the demo home")
    arguments = parser.parse_args()

    say("Kelvane demo")
    session = host_harness.start_session(arguments.build_dir, name="demo")
    try:
        say(f"module installed at {relative(session.plugin_prefix / host_harness.MODULE_PATH)}")
        if not describe_host(session):
            return 1
        create_source(session)
        remove_source(session)
    finally:
        code = host_harness.stop_session(session)
    leaks = [
        entry.text
        for entry in host_log(session)
        if entry.text.startswith("Number of memory leaks")
    ]
    say(
        f"host stopped with exit code {code}{' (killed)' if session.host_killed else ''}; "
        + (leaks[-1] if leaks else "no leak count in its log")
    )
    say(f"full host log: {relative(session.host_output_path)}")
    clean = code == 0 and not session.host_killed and leaks == ["Number of memory leaks: 0"]
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())

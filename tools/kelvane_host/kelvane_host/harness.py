"""The real host, headless, with a freshly installed Kelvane: for the real-host tests and the demo.

A session lays out a fresh host home (settings, a small-canvas profile, a recordings folder),
installs the built module into it, starts a virtual display and the host, and connects to the
host's websocket (protocol 5). Everything it starts is stopped again by `stop_session`, which
`running_host` calls however the body ends.

The host must run inside a private network namespace with only loopback (see tests/host_app/
in_private_network.sh): its update check then fails at once, and its websocket and every LSL
packet stay on this machine. `start_session` refuses to run anywhere else.

The host runs under gdb (gdb_crash_report.py): when it dies on a fatal signal, a backtrace of
every thread lands in its output, and `stop_session` keeps it beside the log as
<name>.crash.txt. Every crash seen is listed in CRASHES, for the tests' conftest to report.

The build's install prefix fixes the home: the module is built with the absolute path of its
effect file under that prefix, so the build must be configured with
CMAKE_INSTALL_PREFIX=<home>/.config/obs-studio/plugins, and every session wipes and refills that
same <home>.
"""

import base64
import contextlib
import dataclasses
import fcntl
import importlib.util
import io
import itertools
import json
import os
import pathlib
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import time
import xml.etree.ElementTree

import websocket

from kelvane_host import crashes as host_crashes

# The package is installed from the work tree (editable), so the tree is found from here.
REPO_ROOT = pathlib.Path(__file__).resolve().parents[3]
PLUGIN_PREFIX_TAIL = (".config", "obs-studio", "plugins")
HOME_MARKER = ".kelvane-host-home"
MODULE_PATH = "kelvane/bin/64bit/kelvane.so"
EFFECT_PATH = "kelvane/data/text_default.effect"
FONT_PATH = "kelvane/data/Roboto-Black.ttf"
WEBSOCKET_PORT = 4455
WEBSOCKET_URL = f"ws://127.0.0.1:{WEBSOCKET_PORT}"
DISPLAY_SCREEN = "640x480x24"

# Software rendering on two busy cores makes the host slow to start and to shut down; these are
# limits for something that should happen, not expectations of how fast.
DISPLAY_START_TIMEOUT = 30.0
HOST_START_TIMEOUT = 120.0
HOST_STOP_TIMEOUT = 60.0
# Told to quit while its window still works through the removal of sources (scene items, their
# widgets), the host's Qt user interface sometimes crashes painting a widget that is going away
# (seen with its own text source alone, about one quit in four). Letting it settle first avoids it.
HOST_SETTLE_BEFORE_QUIT = 1.5
HOME_LOCK_TIMEOUT = 900.0
REQUEST_TIMEOUT = 30.0
LOG_WAIT_TIMEOUT = 30.0

LOG_LEVELS = ("error", "warning", "info", "debug")
GDB_SCRIPT = pathlib.Path(__file__).resolve().with_name("gdb_crash_report.py")
# gdb prints the report and ends the host within seconds of a crash; this bounds a stuck one.
CRASH_REPORT_TIMEOUT = 120.0
# Sessions started and not yet stopped, and every crash seen, as (session, report): a crash of a
# session started with expect_crash=True is kept in the session only.
LIVE_SESSIONS = []
CRASHES = []


class host_error(Exception):
    """The host or its surroundings did not do what the harness needed."""


class request_failed(host_error):
    """The host answered a websocket request with a failure status."""

    def __init__(self, request_type, code, comment):
        super().__init__(f"{request_type} failed with status {code}: {comment}")
        self.request_type = request_type
        self.code = code
        self.comment = comment


@dataclasses.dataclass
class host_profile:
    """The host's video settings for a session: a small canvas keeps software rendering fast."""

    base_width: int = 320
    base_height: int = 240
    output_width: int = 320
    output_height: int = 240
    fps: int | str = 30  # one of the host's common rates: 30, 60, "29.97", "59.94", ...
    # The simple output's recording quality; "" keeps the host's default ("same as stream"),
    # under which the host does not pause a recording. "Small" records with software x264.
    rec_quality: str = ""
    # The simple output's video bit rate in kb/s (the streaming encoder's, which "Stream"
    # recording quality records with); 0 keeps the host's default.
    video_bitrate: int = 0
    # The host's interface language ("de-DE", ...), which it hands every module as its locale;
    # "" keeps the host's default (English).
    language: str = ""


@dataclasses.dataclass
class log_entry:
    level: str  # "info", "warning", ... or "" for output that did not come through the log
    text: str


@dataclasses.dataclass
class websocket_client:
    connection: websocket.WebSocket
    request_ids: itertools.count
    events: list  # events (op 5) that arrived while waiting for answers, oldest first


@dataclasses.dataclass
class host_session:
    name: str
    build_dir: pathlib.Path
    home: pathlib.Path
    log_dir: pathlib.Path
    host_output_path: pathlib.Path
    display_output_path: pathlib.Path
    lsl_config: pathlib.Path
    profile: host_profile
    display: str = ""
    display_process: subprocess.Popen | None = None
    host_process: subprocess.Popen | None = None
    client: websocket_client | None = None
    home_lock: object | None = None  # open lock file: one session per home at a time
    host_exit_code: int | None = None
    host_killed: bool = False
    # What the host is started under: None is gdb with the crash report, [] nothing (the host
    # itself), else a command that takes the host's command line after it (heaptrack, say).
    launcher: list | None = None
    environment: dict = dataclasses.field(default_factory=dict)  # added to the host's
    expect_crash: bool = False  # a test that crashes the host on purpose
    crash: host_crashes.crash_report | None = None
    _host_pid: int | None = None

    @property
    def recordings_dir(self):
        return self.home / "recordings"

    @property
    def plugin_prefix(self):
        return self.home.joinpath(*PLUGIN_PREFIX_TAIL)


# ---------------------------------------------------------------------------------------------
# The build


def read_cmake_cache(build_dir):
    """The build's cache entries, name to value."""
    cache_path = pathlib.Path(build_dir) / "CMakeCache.txt"
    if not cache_path.is_file():
        raise host_error(f"{build_dir} is not a configured build (no CMakeCache.txt)")
    entries = {}
    for line in cache_path.read_text().splitlines():
        match = re.match(r"^([A-Za-z_][A-Za-z0-9_.-]*):[A-Z]+=(.*)$", line)
        if match:
            entries[match.group(1)] = match.group(2)
    return entries


def host_home_of_build(build_dir):
    """The host home that a build was configured for, from its install prefix.

    Refuses prefixes that would make a session wipe a home it does not own.
    """
    prefix = pathlib.Path(read_cmake_cache(build_dir)["CMAKE_INSTALL_PREFIX"])
    if prefix.parts[-3:] != PLUGIN_PREFIX_TAIL:
        raise host_error(
            f"the build {build_dir} installs into {prefix}; the real-host tests need a build "
            "configured with -DCMAKE_INSTALL_PREFIX=<throw-away home>/.config/obs-studio/plugins "
            "(the ci preset uses .host-test/home)"
        )
    home = prefix.parents[2]
    user_homes = {pathlib.Path(pwd.getpwuid(os.getuid()).pw_dir).resolve()}
    if os.environ.get("HOME"):
        user_homes.add(pathlib.Path(os.environ["HOME"]).resolve())
    if home.resolve() in user_homes or home.resolve() == pathlib.Path("/"):
        raise host_error(
            f"the build {build_dir} installs into the home {home}, which a session would wipe; "
            "configure a throw-away home, e.g. the ci preset's .host-test/home"
        )
    return home


def install_module(build_dir, home):
    """Installs the build into the host home and checks that module, effect and font arrived."""
    result = subprocess.run(
        ["cmake", "--install", str(build_dir)],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        check=False,
    )
    if result.returncode != 0:
        raise host_error(f"cmake --install {build_dir} failed:\n{result.stdout}")
    prefix = home.joinpath(*PLUGIN_PREFIX_TAIL)
    for relative in (MODULE_PATH, EFFECT_PATH, FONT_PATH):
        if not (prefix / relative).is_file():
            raise host_error(f"cmake --install {build_dir} left no {prefix / relative}")


# ---------------------------------------------------------------------------------------------
# The host home


def lock_home(home):
    """Waits for, then holds, the lock that keeps two sessions (of two test runs in one work
    tree, say) from sharing a home; returns the open lock file."""
    home.parent.mkdir(parents=True, exist_ok=True)
    lock = open(home.parent / f".{home.name}.lock", "w")
    deadline = time.monotonic() + HOME_LOCK_TIMEOUT
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return lock
        except BlockingIOError:
            if time.monotonic() > deadline:
                lock.close()
                raise host_error(
                    f"{home} stayed in use by another session for {HOME_LOCK_TIMEOUT} s"
                )
            time.sleep(0.5)


def prepare_home(home, profile, recordings_dir):
    """Wipes the host home and writes the settings the host needs to start unattended."""
    if home.exists():
        if not (home / HOME_MARKER).exists() and any(home.iterdir()):
            raise host_error(f"{home} exists and was not made by this harness; not wiping it")
        shutil.rmtree(home)
    config = home / ".config" / "obs-studio"
    profile_dir = config / "basic" / "profiles" / "Untitled"
    profile_dir.mkdir(parents=True)
    (config / "basic" / "scenes").mkdir()
    recordings_dir.mkdir(parents=True)
    (home / ".runtime").mkdir(mode=0o700)
    (home / HOME_MARKER).write_text("made by kelvane_host.harness; wiped every run\n")

    # FirstRun=true keeps the first-start wizard from blocking the window.
    (config / "global.ini").write_text(
        "[General]\n"
        "FirstRun=true\n"
        + (f"Language={profile.language}\n" if profile.language else "")
        + "[Basic]\n"
        "Profile=Untitled\n"
        "ProfileDir=Untitled\n"
        "SceneCollection=Untitled\n"
        "SceneCollectionFile=Untitled\n"
        "[OBSWebSocket]\n"
        "FirstLoad=false\n"
        "ServerEnabled=true\n"
        f"ServerPort={WEBSOCKET_PORT}\n"
        "AuthRequired=false\n"
        "AlertsEnabled=false\n"
    )
    (profile_dir / "basic.ini").write_text(
        "[General]\n"
        "Name=Untitled\n"
        "[Video]\n"
        f"BaseCX={profile.base_width}\n"
        f"BaseCY={profile.base_height}\n"
        f"OutputCX={profile.output_width}\n"
        f"OutputCY={profile.output_height}\n"
        "FPSType=0\n"
        f"FPSCommon={profile.fps}\n"
        "[Output]\n"
        "Mode=Simple\n"
        "[SimpleOutput]\n"
        f"FilePath={recordings_dir}\n"
        "RecFormat=mkv\n"
        + (f"RecQuality={profile.rec_quality}\n" if profile.rec_quality else "")
        + (f"VBitrate={profile.video_bitrate}\n" if profile.video_bitrate else "")
    )


# ---------------------------------------------------------------------------------------------
# LSL on this machine only


def wheel_liblsl():
    """The liblsl shared library that the pylsl wheel carries (the one the module links)."""
    spec = importlib.util.find_spec("pylsl")
    roots = []
    if spec and spec.submodule_search_locations:
        roots += [pathlib.Path(location) for location in spec.submodule_search_locations]
    roots += sorted(REPO_ROOT.glob(".venv/lib/python3*/site-packages/pylsl"))
    for root in roots:
        found = sorted((root / "lib").glob("liblsl*.so*"))
        if found:
            return found[0]
    raise host_error("no liblsl in the pylsl wheel: run scripts/setup.sh")


def write_lsl_config(path):
    """liblsl's configuration for tests: resolve only on this machine, library defaults else."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(
        "[ports]\n"
        "MulticastPort = 16571\n"
        "BasePort = 16572\n"
        "PortRange = 32\n"
        "AllowRandomPorts = true\n"
        "IPv6 = allow\n"
        "\n"
        "[multicast]\n"
        "ResolveScope = machine\n"
        "\n"
        "[lab]\n"
        "KnownPeers = {}\n"
        "SessionID = default\n"
    )
    return path


def lsl_environment(lsl_config):
    """Variables that point liblsl (in the host and in pylsl consumers) at the machine-only config.

    Set them in os.environ before pylsl is first imported: it finds its library at import.
    """
    return {"LSLAPICFG": str(lsl_config), "PYLSL_LIB": str(wheel_liblsl())}


# ---------------------------------------------------------------------------------------------
# Processes


def require_private_network():
    """Fails unless this process sits in a network namespace whose only interface is loopback."""
    interfaces = sorted(name for _, name in socket.if_nameindex())
    if interfaces != ["lo"]:
        raise host_error(
            f"network interfaces {interfaces} are visible: run the host only inside a private "
            "network namespace (tests/host_app/in_private_network.sh)"
        )


def start_display(output_path):
    """Starts Xvfb on a display number it picks itself; returns the process and the display."""
    read_end, write_end = os.pipe()
    with open(output_path, "wb") as output:
        process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", DISPLAY_SCREEN,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,),
            stdin=subprocess.DEVNULL,
            stdout=output,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
    os.close(write_end)
    announced = b""
    deadline = time.monotonic() + DISPLAY_START_TIMEOUT
    try:
        while not announced.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([read_end], [], [], remaining)[0]:
                break
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            announced += chunk
    finally:
        os.close(read_end)
    if not announced.strip().isdigit():
        stop_process(process, signal.SIGTERM, 5.0)
        raise host_error(f"Xvfb announced no display; its output:\n{read_tail(output_path)}")
    return process, ":" + announced.strip().decode()


def gdb_launcher():
    """gdb, running the host and printing a crash report when it dies on a fatal signal."""
    return ["gdb", "-q", "-nx", "--batch", "-x", str(GDB_SCRIPT), "--args"]


def start_host(session):
    env = dict(os.environ)
    env.update(lsl_environment(session.lsl_config))
    env.update(
        {
            "HOME": str(session.home),
            "XDG_CONFIG_HOME": str(session.home / ".config"),
            "XDG_RUNTIME_DIR": str(session.home / ".runtime"),
            "DISPLAY": session.display,
            "QT_QPA_PLATFORM": "xcb",
        }
    )
    env.update(session.environment)
    env.pop("WAYLAND_DISPLAY", None)
    launcher = gdb_launcher() if session.launcher is None else list(session.launcher)
    # stdbuf keeps the host's standard output line by line, so the log can be read while it runs
    # and nothing is lost when it crashes; under a launcher the host inherits that.
    with open(session.host_output_path, "wb") as output:
        return subprocess.Popen(
            ["stdbuf", "-oL", "-eL", *launcher, "obs", "--disable-shutdown-check"],
            cwd=session.home,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=output,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )


def host_pid(session):
    """The host's own process id: the host_process itself, or the "obs" process its launcher
    (gdb, heaptrack) started. None while there is none (yet, or any more)."""
    if session._host_pid is not None:
        return session._host_pid
    process = session.host_process
    if process is None or process.poll() is not None:
        return None
    pending = [process.pid]
    while pending:
        pid = pending.pop(0)
        try:
            name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
            children = pathlib.Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        except OSError:
            continue
        if name == "obs":
            session._host_pid = pid
            return pid
        pending += [int(child) for child in children]
    return None


def signal_host(session, number):
    """Sends a signal to the host itself, not to the launcher it runs under."""
    pid = host_pid(session)
    if pid is None and session.host_process is not None:
        pid = session.host_process.pid
    if pid is not None:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, number)


def stop_process(process, first_signal, timeout):
    """Asks a process to end (first_signal; None when it was asked already), then kills it and
    its process group; returns (exit code, killed)."""
    if process.poll() is not None:
        return process.returncode, False
    if first_signal is not None:
        with contextlib.suppress(ProcessLookupError):
            process.send_signal(first_signal)
    try:
        return process.wait(timeout), False
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        return process.wait(), True


# ---------------------------------------------------------------------------------------------
# The websocket, protocol 5


def connect_websocket(session, event_subscriptions=0):
    """Connects to the host's websocket once it is up and identifies (Hello, Identify, Identified).

    event_subscriptions is the protocol's bit mask of event groups; none by default.
    """
    deadline = time.monotonic() + HOST_START_TIMEOUT
    while True:
        if session.host_process.poll() is not None:
            raise host_error(
                f"the host exited with {session.host_process.returncode} before its websocket "
                f"came up; its output ends:\n{read_tail(session.host_output_path)}"
            )
        try:
            connection = websocket.create_connection(WEBSOCKET_URL, timeout=REQUEST_TIMEOUT)
            break
        except (OSError, websocket.WebSocketException):
            if time.monotonic() > deadline:
                raise host_error(
                    f"no websocket on {WEBSOCKET_URL} after {HOST_START_TIMEOUT} s; the host's "
                    f"output ends:\n{read_tail(session.host_output_path)}"
                ) from None
            time.sleep(0.25)
    try:
        hello = json.loads(connection.recv())
        if hello.get("op") != 0:
            raise host_error(f"expected Hello (op 0) from the host, got {hello}")
        connection.send(
            json.dumps({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": event_subscriptions}})
        )
        identified = json.loads(connection.recv())
        if identified.get("op") != 2:
            raise host_error(f"expected Identified (op 2) from the host, got {identified}")
    except BaseException:
        connection.close()
        raise
    return websocket_client(connection=connection, request_ids=itertools.count(1), events=[])


def request(session, request_type, request_data=None, timeout=REQUEST_TIMEOUT):
    """Sends one request (op 6) and returns the answer's responseData (op 7); raises on failure."""
    client = session.client
    if client is None:
        raise host_error(f"{request_type}: no websocket connection")
    request_id = f"{request_type}-{next(client.request_ids)}"
    message = {
        "op": 6,
        "d": {
            "requestType": request_type,
            "requestId": request_id,
            "requestData": request_data or {},
        },
    }
    try:
        client.connection.send(json.dumps(message))
    except (OSError, websocket.WebSocketException):
        raise host_error(
            f"{request_type}: the websocket is gone; the host's output ends:\n"
            f"{read_tail(session.host_output_path)}"
        ) from None
    deadline = time.monotonic() + timeout
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise host_error(f"{request_type}: no answer within {timeout} s")
        client.connection.settimeout(remaining)
        try:
            message = json.loads(client.connection.recv())
        except websocket.WebSocketTimeoutException:
            continue
        except (OSError, websocket.WebSocketConnectionClosedException):
            raise host_error(
                f"{request_type}: the host closed the websocket; its output ends:\n"
                f"{read_tail(session.host_output_path)}"
            ) from None
        if message.get("op") == 5:
            client.events.append(message["d"])
            continue
        answer = message.get("d", {})
        if message.get("op") != 7 or answer.get("requestId") != request_id:
            continue
        status = answer.get("requestStatus", {})
        if not status.get("result"):
            raise request_failed(request_type, status.get("code"), status.get("comment", ""))
        return answer.get("responseData") or {}


# ---------------------------------------------------------------------------------------------
# The host's log


def read_tail(path, lines=60):
    try:
        text = pathlib.Path(path).read_text(errors="replace")
    except FileNotFoundError:
        return "(no output)"
    return "\n".join(text.splitlines()[-lines:])


def host_log(session):
    """The host's log so far, as entries: "info: ..." becomes level "info" with the text after it.

    The host prints every log line to its standard output with the level in front; continuation
    lines of a multi-line message and output of libraries that bypass the log have level "".
    """
    entries = []
    text = session.host_output_path.read_text(errors="replace")
    for line in text.splitlines():
        level, separator, rest = line.partition(": ")
        if separator and level in LOG_LEVELS:
            entries.append(log_entry(level, rest))
        else:
            entries.append(log_entry("", line))
    return entries


def log_mark(session):
    """A position in the host's log; pass it as `since` to look only at what came after it."""
    return len(host_log(session))


def wait_for_log(session, text, since=0, timeout=LOG_WAIT_TIMEOUT):
    """Waits until a log entry at or after `since` contains `text`; returns that entry's index."""
    deadline = time.monotonic() + timeout
    while True:
        entries = host_log(session)
        for index in range(since, len(entries)):
            if text in entries[index].text:
                return index
        if session.host_process.poll() is not None or time.monotonic() > deadline:
            raise host_error(
                f"the host's log shows no {text!r} (host "
                f"{'exited' if session.host_process.poll() is not None else 'still running'}); "
                f"its log since the mark:\n" + format_log(entries[since:])
            )
        time.sleep(0.1)


def find_in_order(entries, expected, since=0):
    """Indices of entries that start with each expected text in turn, each after the one before.

    An expected item is a text, or a (level, text) pair to check the level too. Fails naming the
    first one not found.
    """
    indices = []
    position = since
    for item in expected:
        level, text = item if isinstance(item, tuple) else (None, item)
        for index in range(position, len(entries)):
            entry = entries[index]
            if entry.text.startswith(text) and (level is None or entry.level == level):
                indices.append(index)
                position = index + 1
                break
        else:
            raise AssertionError(
                f"the host's log lacks {item!r} after {expected[: len(indices)]!r}; the log from "
                f"the mark:\n" + format_log(entries[since:])
            )
    return indices


def format_log(entries, limit=80):
    shown = entries[-limit:]
    return "\n".join(
        f"{entry.level}: {entry.text}" if entry.level else entry.text for entry in shown
    )


def loaded_modules(entries):
    """The module files the host lists under "Loaded Modules:" at start."""
    names = []
    listing = False
    for entry in entries:
        if entry.text.strip() == "Loaded Modules:":
            listing = True
            continue
        if listing:
            name = entry.text.strip()
            if not name.endswith(".so"):
                break
            names.append(name)
    return names


# ---------------------------------------------------------------------------------------------
# What the host makes: screenshots, recordings


def add_kelvane_input(session, name, settings=None):
    """Adds a Kelvane input with these settings to the default scene; returns its scene item id."""
    created = request(
        session,
        "CreateInput",
        {
            "sceneName": "Scene",
            "inputName": name,
            "inputKind": "kelvane",
            "inputSettings": settings or {},
            "sceneItemEnabled": True,
        },
    )
    return created["sceneItemId"]


def source_size(session, scene_item_id):
    """The (width, height) the host reports for the source of a scene item in the default scene."""
    transform = request(
        session, "GetSceneItemTransform", {"sceneName": "Scene", "sceneItemId": scene_item_id}
    )["sceneItemTransform"]
    return int(transform["sourceWidth"]), int(transform["sourceHeight"])


def source_screenshot_png(session, source_name, width=None, height=None):
    """The source as the host renders it (GetSourceScreenshot), as the PNG file's bytes.

    Without width and height the host uses the source's own size; transparency is kept.
    """
    data = {"sourceName": source_name, "imageFormat": "png"}
    if width is not None:
        data["imageWidth"] = width
    if height is not None:
        data["imageHeight"] = height
    image_data = request(session, "GetSourceScreenshot", data)["imageData"]
    encoded = image_data.split(",", 1)[1] if image_data.startswith("data:") else image_data
    return base64.b64decode(encoded)


def source_screenshot(session, source_name, width=None, height=None):
    """The source as the host renders it, as an RGBA Pillow image (see source_screenshot_png)."""
    from PIL import Image

    png = source_screenshot_png(session, source_name, width, height)
    return Image.open(io.BytesIO(png)).convert("RGBA")


def wait_for_record_state(session, active, timeout=REQUEST_TIMEOUT):
    """Waits until GetRecordStatus reports the recording active (or not); returns the status."""
    deadline = time.monotonic() + timeout
    while True:
        status = request(session, "GetRecordStatus")
        if status["outputActive"] == active:
            return status
        if time.monotonic() > deadline:
            raise host_error(f"recording not {'started' if active else 'stopped'} in {timeout} s")
        time.sleep(0.1)


def start_recording(session):
    request(session, "StartRecord")
    return wait_for_record_state(session, True)


def stop_recording(session):
    """Stops the recording and returns the path of the finished file."""
    path = request(session, "StopRecord").get("outputPath")
    wait_for_record_state(session, False)
    if not path:
        recordings = sorted(
            session.recordings_dir.iterdir(), key=lambda entry: entry.stat().st_mtime
        )
        if not recordings:
            raise host_error(f"StopRecord named no file and {session.recordings_dir} is empty")
        path = recordings[-1]
    return pathlib.Path(path)


def count_video_frames(path):
    """The number of video frames in a recorded file, decoded and counted by ffprobe."""
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
         "-show_entries", "stream=nb_read_frames", "-of", "default=nokey=1:noprint_wrappers=1",
         str(path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        check=False,
    )
    if result.returncode != 0 or not result.stdout.strip().isdigit():
        raise host_error(f"ffprobe could not count the frames of {path}: {result.stderr.strip()}")
    return int(result.stdout.strip())


def extract_video_frame(path, frame_index, output_path):
    """Writes one decoded video frame of a recording as PNG (ffmpeg); returns the output path."""
    result = subprocess.run(
        ["ffmpeg", "-v", "error", "-y", "-i", str(path), "-vf", f"select=eq(n\\,{frame_index})",
         "-frames:v", "1", str(output_path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        check=False,
    )
    if result.returncode != 0 or not pathlib.Path(output_path).is_file():
        raise host_error(f"ffmpeg could not extract frame {frame_index} of {path}: {result.stderr}")
    return pathlib.Path(output_path)


# ---------------------------------------------------------------------------------------------
# LSL consumers


def resolve_streams(prop, value, minimum=1, timeout=10.0):
    """Streams on this machine whose `prop` ("type", "name", "source_id") equals `value` (pylsl).

    Needs LSLAPICFG and PYLSL_LIB set before pylsl was imported (conftest.py does it).
    """
    import pylsl

    return pylsl.resolve_byprop(prop, value, minimum=minimum, timeout=timeout)


@contextlib.contextmanager
def lsl_consumer(info, timeout=10.0):
    """An inlet on a resolved stream, subscribed before the block runs and unsubscribed when it
    ends, so that the outlet sees a consumer come and go. Samples wait in the inlet until pulled.
    """
    import pylsl

    inlet = pylsl.StreamInlet(info, max_buflen=60)
    try:
        inlet.open_stream(timeout=timeout)
        yield inlet
    finally:
        inlet.close_stream()


def pull_samples(inlet, duration):
    """The samples an inlet receives during `duration` seconds, oldest first, and their time
    stamps (liblsl's clock, the same on every process of this machine)."""
    samples, stamps = [], []
    deadline = time.monotonic() + duration
    while (remaining := deadline - time.monotonic()) > 0:
        chunk, chunk_stamps = inlet.pull_chunk(timeout=min(remaining, 0.25), max_samples=4096)
        samples += chunk
        stamps += chunk_stamps
    return samples, stamps


def stream_description(info):
    """The "desc" element of a full stream info (as an inlet's info() gives it), parsed."""
    description = xml.etree.ElementTree.fromstring(info.as_xml()).find("desc")
    if description is None:
        raise host_error(f"the stream info has no description:\n{info.as_xml()}")
    return description


# ---------------------------------------------------------------------------------------------
# Sessions


def start_session(build_dir, name="host", profile=None, log_dir=None, lsl_config=None,
                  event_subscriptions=0, install=None, home=None, launcher=None,
                  environment=None, expect_crash=False):
    """Fresh home, module installed, display and host started, websocket connected.

    `install(plugin_prefix)` puts the plug-in in place instead of `cmake --install` of the build
    into the home's plug-in folder (it may also leave that folder empty). `home` is a throw-away
    home of the caller's instead of the build's (with an `install` that fits it), for a host
    that must not wait for the build's home. `launcher`, `environment` and `expect_crash` are
    the host_session fields of those names. On any failure on the way, stops what it had
    started and raises.
    """
    require_private_network()
    build_dir = pathlib.Path(build_dir).resolve()
    home = pathlib.Path(home).resolve() if home else host_home_of_build(build_dir)
    log_dir = pathlib.Path(log_dir) if log_dir else home.parent / "logs"
    log_dir.mkdir(parents=True, exist_ok=True)
    safe_name = re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("_") or "host"
    session = host_session(
        name=safe_name,
        build_dir=build_dir,
        home=home,
        log_dir=log_dir,
        host_output_path=log_dir / f"{safe_name}.host.log",
        display_output_path=log_dir / f"{safe_name}.display.log",
        lsl_config=pathlib.Path(lsl_config) if lsl_config else home.parent / "lsl_api.cfg",
        profile=profile or host_profile(),
        launcher=launcher,
        environment=dict(environment or {}),
        expect_crash=expect_crash,
    )
    LIVE_SESSIONS.append(session)
    try:
        session.home_lock = lock_home(home)
        prepare_home(home, session.profile, session.recordings_dir)
        if install is None:
            install_module(build_dir, home)
        else:
            session.plugin_prefix.mkdir(parents=True, exist_ok=True)
            install(session.plugin_prefix)
        if not session.lsl_config.is_file():
            write_lsl_config(session.lsl_config)
        session.display_process, session.display = start_display(session.display_output_path)
        session.host_process = start_host(session)
        session.client = connect_websocket(session, event_subscriptions)
    except BaseException:
        stop_session(session)
        raise
    return session


def stop_session(session):
    """Closes the websocket, lets the host shut down (SIGINT), then stops the display.

    Safe to call more than once; returns the host's exit code. A host that does not end within
    HOST_STOP_TIMEOUT is killed, and session.host_killed says so.
    """
    if session.client is not None:
        with contextlib.suppress(Exception):
            session.client.connection.close()
        session.client = None
    if session.host_process is not None and session.host_exit_code is None:
        check_for_crash(session)
        if session.host_process.poll() is None:
            time.sleep(HOST_SETTLE_BEFORE_QUIT)
        # SIGINT makes the host shut down as if its window were closed: sources are destroyed,
        # modules unloaded and leaked allocations counted.
        signal_host(session, signal.SIGINT)
        code, killed = stop_process(session.host_process, None, HOST_STOP_TIMEOUT)
        if killed:
            signal_host(session, signal.SIGKILL)
        session.host_exit_code, session.host_killed = code, killed
        check_for_crash(session)
    if session.display_process is not None:
        stop_process(session.display_process, signal.SIGTERM, 10.0)
        session.display_process = None
    own_logs = sorted((session.home / ".config" / "obs-studio" / "logs").glob("*.txt"))
    if own_logs:
        shutil.copyfile(own_logs[-1], session.log_dir / f"{session.name}.host-log-file.txt")
    if session.home_lock is not None:
        session.home_lock.close()
        session.home_lock = None
    if session in LIVE_SESSIONS:
        LIVE_SESSIONS.remove(session)
    return session.host_exit_code


def check_for_crash(session):
    """Whether the host crashed: on a crash report in its output, waits for gdb to finish it and
    end the host, keeps the report (session.crash, <log_dir>/<name>.crash.txt, CRASHES) and
    prints its summary. Returns the report or None."""
    if session.crash is not None:
        return session.crash
    path = session.host_output_path
    try:
        text = path.read_text(errors="replace")
    except FileNotFoundError:
        return None
    if host_crashes.REPORT_BEGIN not in text:
        return None
    if session.host_process is not None:
        with contextlib.suppress(subprocess.TimeoutExpired):
            session.host_process.wait(CRASH_REPORT_TIMEOUT)
    report = host_crashes.read_crash_report(path)
    session.crash = report
    kept = session.log_dir / f"{session.name}.crash.txt"
    kept.write_text(report.text + "\n")
    if not session.expect_crash:
        CRASHES.append((session, report))
    print(f"{session.name}: {report.summary()}; report in {kept}", flush=True)
    return report


@contextlib.contextmanager
def running_host(build_dir, **options):
    """`start_session` for a with-block, stopped however the block ends."""
    session = start_session(build_dir, **options)
    try:
        yield session
    finally:
        stop_session(session)

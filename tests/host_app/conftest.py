"""Fixtures of the real-host tests: the build under test, liblsl's machine-only config, the host."""

import os
import pathlib

import pytest

try:
    from kelvane_host import harness as host_harness
except ModuleNotFoundError as error:
    raise pytest.UsageError(f"{error}: the harness package (tools/kelvane_host) is installed into "
                            ".venv by scripts/setup.sh") from error

LSL_CONFIG = host_harness.REPO_ROOT / ".host-test" / "lsl_api.cfg"
FAILED_KEY = pytest.StashKey[bool]()
CRASH_MARK_KEY = pytest.StashKey[int]()
# Ids of the tests that failed in this run, in the order they failed.
FAILED_IDS = []
# Failed tests whose failure a crash of the host outside the plug-in explains: id to the files
# that keep those crashes' reports.
RUN_AGAIN = {}
# What the run leaves in the build folder for scripts/test.sh: the failed ids, the ids that may be
# run again (with the crash reports that explain them), and one line per crash seen.
FAILURES_FILE = "host_app_failures.txt"
RUN_AGAIN_FILE = "host_app_run_again.txt"
CRASHES_FILE = "host_app_crashes.txt"


def pytest_addoption(parser):
    parser.addoption(
        "--build-dir",
        default=os.environ.get("KELVANE_BUILD_DIR"),
        help="configured and built Kelvane build to install into the host (or KELVANE_BUILD_DIR)",
    )


def pytest_configure(config):
    # pylsl finds its library when first imported, which test modules do at collection: point it
    # and liblsl's configuration at the right files before any test module is read.
    host_harness.write_lsl_config(LSL_CONFIG)
    os.environ.update(host_harness.lsl_environment(LSL_CONFIG))


def crash_file(session):
    return session.log_dir / f"{session.name}.crash.txt"


def crashes_of_test(item):
    """Crashes that a test saw: those found since it started, and those of hosts that crashed
    before it and are still in use (a module's host that went down in an earlier test), as
    (session, report)."""
    seen = list(host_harness.CRASHES[item.stash.get(CRASH_MARK_KEY, 0):])
    for session in host_harness.LIVE_SESSIONS:
        if session.crash is not None and not session.expect_crash:
            if all(report is not session.crash for _, report in seen):
                seen.append((session, session.crash))
    return seen


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    item.stash[CRASH_MARK_KEY] = len(host_harness.CRASHES)


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    report = yield
    if report.failed:
        # A host that crashed may still be writing its report: wait for it before judging.
        for session in list(host_harness.LIVE_SESSIONS):
            host_harness.check_for_crash(session)
    crashes = crashes_of_test(item)
    if call.when == "teardown" and crashes and report.passed and not item.stash.get(FAILED_KEY, False):
        # The test passed, but a host it used crashed (on the way out, say): that fails it.
        report.outcome = "failed"
        report.longrepr = "\n".join(crash.summary() for _, crash in crashes)
    if report.failed:
        item.stash[FAILED_KEY] = True
        for _, crash in crashes:
            report.sections.append((f"host crash: {crash.summary()}", crash.text))
    if call.when == "teardown" and item.stash.get(FAILED_KEY, False):
        if crashes and not any(crash.in_plugin for _, crash in crashes):
            RUN_AGAIN[item.nodeid] = [crash_file(session) for session, _ in crashes]
    return report


def build_output(config, name):
    """A file in the build folder under test, or None without one."""
    value = config.getoption("--build-dir")
    if not value or not pathlib.Path(value).is_dir():
        return None
    return pathlib.Path(value).resolve() / name


def pytest_sessionstart(session):
    for name in (FAILURES_FILE, RUN_AGAIN_FILE, CRASHES_FILE):
        path = build_output(session.config, name)
        if path:
            path.unlink(missing_ok=True)
    FAILED_IDS.clear()
    RUN_AGAIN.clear()


def pytest_runtest_logreport(report):
    if report.failed and report.nodeid not in FAILED_IDS:
        FAILED_IDS.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    # Hosts a test left running are stopped here, so that their crashes are counted too.
    for live in list(host_harness.LIVE_SESSIONS):
        host_harness.stop_session(live)
    contents = {
        FAILURES_FILE: "".join(f"{nodeid}\n" for nodeid in FAILED_IDS),
        RUN_AGAIN_FILE: "".join(
            f"{nodeid}\t{','.join(str(path) for path in paths)}\n"
            for nodeid, paths in RUN_AGAIN.items()
            if nodeid in FAILED_IDS
        ),
        CRASHES_FILE: "".join(
            f"{'in-plugin' if report.in_plugin else 'outside'}\t{crash_file(live)}\t"
            f"{report.summary()}\n"
            for live, report in host_harness.CRASHES
        ),
    }
    for name, text in contents.items():
        path = build_output(session.config, name)
        if path and text:
            path.write_text(text)
    if any(report.in_plugin for _, report in host_harness.CRASHES):
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    """Every crash of the host, with the backtrace of all its threads."""
    for session, report in host_harness.CRASHES:
        terminalreporter.section(f"host crash: {session.name}", sep="=")
        terminalreporter.write_line(report.summary())
        terminalreporter.write_line(f"kept in {crash_file(session)}")
        terminalreporter.write_line(report.text)


@pytest.fixture(scope="session")
def build_dir(pytestconfig):
    value = pytestconfig.getoption("--build-dir")
    if not value:
        pytest.exit("name the build to test with --build-dir or KELVANE_BUILD_DIR", returncode=4)
    path = pathlib.Path(value).resolve()
    if not (path / "CMakeCache.txt").is_file():
        pytest.exit(f"{path} is not a configured build", returncode=4)
    return path


@pytest.fixture(scope="session")
def build_cache(build_dir):
    return host_harness.read_cmake_cache(build_dir)


@pytest.fixture
def host(build_dir, request):
    """The host started headless on a fresh home with the module installed; stopped afterwards.

    When the test failed, its report shows where the host's log was kept and how it ended.
    """
    session = host_harness.start_session(
        build_dir, name=request.node.nodeid, lsl_config=LSL_CONFIG
    )
    try:
        yield session
    finally:
        host_harness.stop_session(session)
        if request.node.stash.get(FAILED_KEY, False):
            print(f"host output: {session.host_output_path}")
            print(f"host exit code: {session.host_exit_code}, killed: {session.host_killed}")
            print(host_harness.read_tail(session.host_output_path, 120))


@pytest.fixture(scope="module")
def module_host(build_dir, request):
    """One host for all tests of a module, for tests that remove again what they add to it.

    When a test of the module failed, the last test's report shows where the log was kept.
    """
    session = host_harness.start_session(
        build_dir, name=request.module.__name__, lsl_config=LSL_CONFIG
    )
    try:
        yield session
    finally:
        host_harness.stop_session(session)
        module_items = [item for item in request.session.items if item.module is request.module]
        if any(item.stash.get(FAILED_KEY, False) for item in module_items):
            print(f"host output: {session.host_output_path}")
            print(f"host exit code: {session.host_exit_code}, killed: {session.host_killed}")

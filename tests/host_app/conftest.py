"""Fixtures of the real-host tests: the build under test, liblsl's machine-only config, the host."""

import os
import pathlib

import pytest

import host_harness

LSL_CONFIG = host_harness.REPO_ROOT / ".host-test" / "lsl_api.cfg"
FAILED_KEY = pytest.StashKey[bool]()
# Ids of the tests that failed in this run, in the order they failed.
FAILED_IDS = []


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


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    report = yield
    if report.failed:
        item.stash[FAILED_KEY] = True
    return report


def failures_file(config):
    """Where the ids of the tests that failed are written, for scripts/test.sh to run again."""
    value = config.getoption("--build-dir")
    return pathlib.Path(value).resolve() / "host_app_failures.txt" if value else None


def pytest_sessionstart(session):
    path = failures_file(session.config)
    if path and path.parent.is_dir():
        path.unlink(missing_ok=True)
    FAILED_IDS.clear()


def pytest_runtest_logreport(report):
    if report.failed and report.nodeid not in FAILED_IDS:
        FAILED_IDS.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    path = failures_file(session.config)
    if path and path.parent.is_dir() and FAILED_IDS:
        path.write_text("".join(f"{nodeid}\n" for nodeid in FAILED_IDS))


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

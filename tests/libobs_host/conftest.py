"""Fixtures of the tests over the real libobs 32: the build's description of the host to run
(libobs_host_runs.json, written by CMake), liblsl's machine-only configuration, and a display."""

import json
import os
import pathlib
import sys

import pytest

from kelvane_host import harness as host_harness

# The real-host tests' reader of the frame code (frame_code_payload.py), shared with these.
HOST_APP = pathlib.Path(__file__).resolve().parent.parent / "host_app"
sys.path.insert(0, str(HOST_APP))


def pytest_addoption(parser):
    parser.addoption("--runs", required=True, help="libobs_host_runs.json of a configured build")


def pytest_configure(config):
    runs = json.loads(pathlib.Path(config.getoption("--runs")).read_text())
    config.kelvane_runs = runs
    # pylsl finds its library and liblsl reads its configuration when first imported.
    os.environ.update(host_harness.lsl_environment(pathlib.Path(runs["lsl_config"])))


def pytest_generate_tests(metafunc):
    # Each test runs once per renderer the platform has here.
    if "renderer" in metafunc.fixturenames:
        metafunc.parametrize("renderer", metafunc.config.kelvane_runs["renderers"], scope="module")


@pytest.fixture(scope="session")
def runs(pytestconfig):
    return pytestconfig.kelvane_runs


@pytest.fixture(scope="session")
def display(runs):
    """An Xvfb display of the tests' own, inside their private network."""
    host_harness.require_private_network()
    work = pathlib.Path(runs["work"])
    work.mkdir(parents=True, exist_ok=True)
    process, name = host_harness.start_display(work / "xvfb.log")
    yield name
    host_harness.stop_process(process, host_harness.signal.SIGTERM, 5.0)


def pytest_terminal_summary(terminalreporter, config):
    module = sys.modules.get("test_libobs_host")
    if module is None:
        return
    terminalreporter.section("host runs")
    for line in module.summary_lines(config.kelvane_runs["platform"]):
        terminalreporter.write_line(line)

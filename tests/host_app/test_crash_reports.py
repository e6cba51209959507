"""Crashes of the host diagnosed: the report gdb writes when the host dies, and the verdict on
whose crash it is, which decides whether a failed test may run again (scripts/test.sh).

The table reads reports shaped as gdb_crash_report.py prints them; the two real-host tests crash
the host on purpose, once outside the plug-in and once inside it, and read what the harness kept.
"""

import contextlib
import signal
import textwrap

import pytest

from kelvane_host import crashes as host_crashes
from kelvane_host.harness import (
    add_kelvane_input, check_for_crash, host_error, signal_host, start_session, stop_session,
)

QT = "/lib/x86_64-linux-gnu/libQt5Core.so.5"
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"
LIBOBS = "/lib/x86_64-linux-gnu/libobs.so.0"
LIBLSL = "/opt/kelvane/bin/64bit/liblsl.so"
PLUGIN = "/home/lab/.config/obs-studio/plugins/kelvane/bin/64bit/kelvane.so"


def report(frames, other_thread_frames=(), complete=True, signal_line="11 SIGSEGV"):
    """A host output holding one crash report: the crashing thread's frames as (function, file),
    and gdb's backtrace of that thread and of one other."""
    lines = [
        "info: ==== Recording Start ===============================",
        'Thread 12 "graphics" received signal SIGSEGV, Segmentation fault.',
        host_crashes.REPORT_BEGIN,
        f"signal: {signal_line}",
        'thread: 12 (LWP 4242) "graphics"',
    ]
    lines += [f"frame #{i}: {function} in {path}" for i, (function, path) in enumerate(frames)]
    lines.append("backtrace of all threads:")
    for number, thread_frames in ((12, frames), (3, other_thread_frames)):
        lines.append(f'Thread {number} (Thread 0x7f00 (LWP {4230 + number}) "t{number}"):')
        lines += [f"#{i}  0x00007f in {function} () from {path}"
                  for i, (function, path) in enumerate(thread_frames)]
    if complete:
        lines.append(host_crashes.REPORT_END)
    return "\n".join(lines) + "\n"


TICK = ("frame_source_video_tick", PLUGIN)
CASES = [
    # (case, frames of the crashing thread, frames of another thread, complete, in the plug-in)
    ("host_qt_painting",
     [("QString::size", QT), ("QWidget::repaint", QT), ("main", "/usr/bin/obs")], [], True, False),
    ("plugin_own_instruction", [TICK, ("tick_sources", LIBOBS)], [], True, True),
    ("libc_called_by_the_plugin",
     [("__memmove_avx_unaligned", LIBC), TICK, ("tick_sources", LIBOBS)], [], True, True),
    ("liblsl_called_by_the_plugin", [("lsl_push_sample_dtp", LIBLSL), TICK], [], True, True),
    ("host_with_the_plugin_on_another_thread", [("QString::size", QT)],
     [TICK, ("tick_sources", LIBOBS)], True, False),
    ("report_cut_short", [("QString::size", QT)], [], False, True),
    ("report_without_frames", [], [], True, True),
]


@pytest.mark.parametrize(
    "frames, other, complete, in_plugin", [case[1:] for case in CASES],
    ids=[case[0] for case in CASES],
)
def test_whose_crash_a_report_shows(frames, other, complete, in_plugin):
    reports = host_crashes.parse_crash_reports(report(frames, other, complete))
    assert len(reports) == 1
    crash = reports[0]
    assert crash.in_plugin == in_plugin
    assert crash.signal == "11 SIGSEGV"
    assert crash.thread == '12 (LWP 4242) "graphics"'
    assert [(frame.function, frame.file) for frame in crash.frames] == frames
    summary = crash.summary()
    if in_plugin and crash.plugin_frame is not None:
        assert "in the plug-in at frame" in summary and "frame_source_video_tick" in summary
    assert ("outside the plug-in" in summary) == (not in_plugin)


def test_an_output_without_a_crash_has_no_report():
    output = textwrap.dedent("""\
        info: ==== Shutting down ==================================================
        info: Number of memory leaks: 0
        [Inferior 1 (process 4242) exited normally]
        """)
    assert host_crashes.parse_crash_reports(output) == []


def crash_shim(build_dir):
    path = build_dir / "tests" / "host_app" / "libkelvane_crash_shim.so"
    assert path.is_file(), f"{path} not built"
    return path


def crash_host(session, how):
    """Makes the host die: a SIGSEGV sent to the host, or a linked source whose first sample
    reaches the faulting stand-in of lsl_push_sample_dtp."""
    if how == "outside":
        signal_host(session, signal.SIGSEGV)
    else:
        # The host's first tick with the source may come before its answer to the request.
        with contextlib.suppress(host_error):
            add_kelvane_input(session, "crash", {"link": True, "id": "crash-report-test"})
    session.host_process.wait(120)
    return check_for_crash(session)


@pytest.mark.parametrize("how", ["outside", "inside"])
def test_a_host_that_dies_leaves_a_backtrace_of_every_thread(build_dir, how):
    environment = {"LD_PRELOAD": str(crash_shim(build_dir))} if how == "inside" else {}
    session = start_session(build_dir, name=f"crash-{how}", environment=environment,
                            expect_crash=True)
    try:
        crash = crash_host(session, how)
    finally:
        code = stop_session(session)
    assert crash is not None, "no crash report in the host's output"
    assert code == 128 + signal.SIGSEGV
    assert crash.complete and crash.signal == "11 SIGSEGV"
    assert crash.in_plugin == (how == "inside"), crash.summary()
    if how == "inside":
        assert crash.frames[0].file.endswith("libkelvane_crash_shim.so")
        # The tick's LSL half pushes the sample; the host's callback that ran it is the next frame.
        assert crash.plugin_frame.index == 1
        assert crash.plugin_frame.function == "tick_frame"
        assert crash.frames[2].function == "frame_source_video_tick"
    # Every thread of the host is in the backtrace: the graphics thread is always there.
    assert crash.text.count("\nThread ") > 10
    assert '"libobs: graphi' in crash.text
    kept = session.log_dir / f"{session.name}.crash.txt"
    assert kept.read_text() == crash.text + "\n"

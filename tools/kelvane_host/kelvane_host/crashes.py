"""Crash reports of the host, as gdb_crash_report.py prints them into the host's output, and whose
crash each one is.

A crash is the plug-in's when any frame of the crashing thread runs code of kelvane.so: the
plug-in was on the stack, whether the faulting instruction was its own or that of a library it
called (libobs, liblsl, FreeType, the C library). Only a crash with no such frame is the host's
own, and only a failure that such a crash explains may be run again.
"""

import dataclasses
import pathlib
import re

REPORT_BEGIN = "==== host crash report ===="
REPORT_END = "==== end of host crash report ===="
PLUGIN_FILE = "kelvane.so"

_FRAME = re.compile(r"^frame #(\d+): (.*) in (\S.*)$")


@dataclasses.dataclass
class crash_frame:
    index: int
    function: str
    file: str

    @property
    def in_plugin(self):
        return pathlib.PurePath(self.file).name == PLUGIN_FILE


@dataclasses.dataclass
class crash_report:
    signal: str  # "11 SIGSEGV"
    thread: str  # '5 (LWP 1234) "obs-graphics"'
    frames: list  # of crash_frame, innermost first
    text: str  # the whole report, every thread's backtrace included
    complete: bool  # the report's end line was there

    @property
    def plugin_frame(self):
        """The innermost frame of the crashing thread in the plug-in, or None."""
        return next((frame for frame in self.frames if frame.in_plugin), None)

    @property
    def in_plugin(self):
        """Whether the crash is the plug-in's. A report cut short (or with no frames) cannot
        clear the plug-in, so it counts as the plug-in's."""
        return not self.complete or not self.frames or self.plugin_frame is not None

    def summary(self):
        """One line: the signal, the thread and the frame that decides whose crash it is."""
        if self.in_plugin:
            frame = self.plugin_frame
            where = (
                f"in the plug-in at frame #{frame.index} {frame.function}"
                if frame
                else "with an unreadable report, counted as the plug-in's"
            )
        else:
            top = self.frames[0]
            where = (
                f"outside the plug-in (no frame in {PLUGIN_FILE}); frame #0 {top.function} in "
                f"{pathlib.PurePath(top.file).name}"
            )
        return f"host crash, signal {self.signal}, thread {self.thread}, {where}"


def parse_crash_reports(text):
    """Every crash report in a host's output, in order (a host holds at most one, but an output
    file may be appended to)."""
    reports = []
    position = 0
    while (begin := text.find(REPORT_BEGIN, position)) >= 0:
        end = text.find(REPORT_END, begin)
        complete = end >= 0
        body = text[begin : end + len(REPORT_END)] if complete else text[begin:]
        position = begin + len(body)
        signal = thread = ""
        frames = []
        for line in body.splitlines():
            if line.startswith("signal: ") and not signal:
                signal = line[len("signal: "):].strip()
            elif line.startswith("thread: ") and not thread:
                thread = line[len("thread: "):].strip()
            elif match := _FRAME.match(line):
                frames.append(crash_frame(int(match.group(1)), match.group(2), match.group(3)))
            elif line.startswith("backtrace of all threads:"):
                # The per-frame lines are the crashing thread's; gdb's backtraces follow.
                break
        reports.append(crash_report(signal, thread, frames, body, complete))
    return reports


def read_crash_report(path):
    """The first crash report in a host's output file, or None."""
    try:
        text = pathlib.Path(path).read_text(errors="replace")
    except FileNotFoundError:
        return None
    reports = parse_crash_reports(text)
    return reports[0] if reports else None

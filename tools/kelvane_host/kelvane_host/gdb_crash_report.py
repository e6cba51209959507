# Run by gdb (gdb --batch -x gdb_crash_report.py --args obs ...): runs the host and, when it
# stops on a fatal signal, prints a crash report to gdb's standard output (the host's output
# file), ends the host and exits with 128 + the signal's number. A host that exits on its own
# passes its exit code through. crashes.py reads the report.
#
# The report: a header naming the signal and thread, one line per frame of the crashing thread
# with the file (library or executable) that frame's code is in, then gdb's backtrace of every
# thread.
import signal

import gdb

REPORT_BEGIN = "==== host crash report ===="
REPORT_END = "==== end of host crash report ===="

SETUP = (
    "set pagination off",
    "set confirm off",
    "set width 0",
    "set print thread-events off",
    "set print inferior-events off",
    "set startup-with-shell off",
    # Symbols come from this machine only; debuginfod would ask the network.
    "set debuginfod enabled off",
)
# Signals the host lives with or is stopped by: handed to it without stopping. The fatal ones
# (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) keep gdb's default and stop the host.
PASSED_SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", "SIGUSR1", "SIGUSR2", "SIGALRM")


def execute(command):
    gdb.execute(command, to_string=False)


def frame_file(frame, index, executable):
    """The file that holds a frame's code: its shared library, or else the host's executable."""
    pc = frame.pc()
    # A caller's pc is a return address, which may already lie past the end of its function.
    if index > 0 and frame.type() == gdb.NORMAL_FRAME:
        pc -= 1
    return gdb.solib_name(pc) or executable


def report_crash():
    signal_number = int(gdb.parse_and_eval("$_siginfo.si_signo"))
    try:
        signal_name = signal.Signals(signal_number).name
    except ValueError:
        signal_name = f"signal {signal_number}"
    thread = gdb.selected_thread()
    executable = gdb.current_progspace().filename or "??"
    print(REPORT_BEGIN)
    print(f"signal: {signal_number} {signal_name}")
    print(f"thread: {thread.num} (LWP {thread.ptid[1]}) \"{thread.name or ''}\"")
    frame = gdb.newest_frame()
    index = 0
    while frame is not None and index < 200:
        print(f"frame #{index}: {frame.name() or '??'} in {frame_file(frame, index, executable)}")
        frame = frame.older()
        index += 1
    print("backtrace of all threads:", flush=True)
    execute("thread apply all bt")
    print(REPORT_END, flush=True)
    return signal_number


def main():
    for command in SETUP:
        execute(command)
    for name in PASSED_SIGNALS:
        gdb.execute(f"handle {name} nostop noprint pass", to_string=True)
    try:
        execute("run")
    except gdb.error as error:
        print(f"gdb could not run the host: {error}", flush=True)
        gdb.execute("quit 127")
    if gdb.selected_inferior().pid == 0:
        code = gdb.parse_and_eval("$_exitcode")
        if code.type.code != gdb.TYPE_CODE_VOID:
            gdb.execute(f"quit {int(code)}")
        killed_by = gdb.parse_and_eval("$_exitsignal")
        if killed_by.type.code != gdb.TYPE_CODE_VOID:
            gdb.execute(f"quit {128 + int(killed_by)}")
        gdb.execute("quit 1")
    signal_number = report_crash()
    gdb.execute("kill", to_string=True)
    gdb.execute(f"quit {128 + signal_number}")


main()

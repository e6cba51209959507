"""The real host, headless, for the tests and the scripts of this work tree.

`harness` starts and drives host sessions, `crashes` reads the crash reports gdb writes into the
host's output, and `benchmark` measures what sources cost the host and reports it.
"""

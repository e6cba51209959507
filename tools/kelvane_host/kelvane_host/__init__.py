"""The real host, headless, for the tests and the scripts of this work tree.

`harness` starts and drives host sessions, `crashes` reads the crash reports gdb writes into the
host's output, `xdf_writer` saves a captured stream as a recorder would, `benchmark` measures what
sources cost the host and reports it, and `figures` is what its pictures share.
"""

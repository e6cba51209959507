"""What Kelvane sources cost the real host, beside the host's own text source and a floor.

`running` measures on fresh hosts and writes each build's raw figures, `summaries` turns them into
medians over host runs, `reporting` writes the section of BENCHMARKS.md and `plots` its picture.
scripts/host_benchmark.py is the command line.
"""

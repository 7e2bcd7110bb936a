#!/usr/bin/env bash
# Runs the benchmarks of a build made with -DTQM_BENCH=ON and prints their table.
#   scripts/bench.sh BUILD_DIR [benchmark flags...]
# The machine goes first, so that the figures can be quoted with it. Every figure of the run also
# lands in BUILD_DIR/bench.json.
set -euo pipefail
build=${1:?usage: scripts/bench.sh BUILD_DIR [benchmark flags...]}
shift
bench="$build/bin/tqm_bench"
[ -x "$bench" ] || { echo "bench.sh: $bench is missing (configure with -DTQM_BENCH=ON and build)" >&2; exit 1; }
model=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
echo "machine: ${model:-unknown}, $(nproc) cores"
# Five repetitions of each benchmark; the table takes the fastest of them.
exec "$bench" --benchmark_repetitions=5 \
  --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"

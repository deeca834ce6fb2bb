#!/usr/bin/env bash
# Runs every benchmark once, briefly, so that a broken benchmark fails CI. For figures, run
# them as bench/README.md says.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
for bench in build/release/bench/*_bench; do
  echo "== $bench"
  "$bench" --benchmark_min_time=0.01 >/dev/null
done
EPISODES=500 RUNS=2 WARMUP=0 bench/process_bench.sh

#!/usr/bin/env bash
# Real-time cost of the simulator's accesses (medians of 7 runs each):
# port reads, memory-mapped reads, and a one-second virtual wait.
# Builds an optimised tree first, in build-bench/ or in $QV_BENCH_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QV_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C "$build" sim_cost >/dev/null
"$build"/bench/sim_cost

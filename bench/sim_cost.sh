#!/usr/bin/env bash
# Real-time cost of the simulator's accesses (medians of 7 runs each):
# port reads, memory-mapped reads, and a one-second virtual wait.
# Builds an optimised tree in build-bench/ first.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
ninja -C build-bench sim_cost >/dev/null
build-bench/bench/sim_cost

#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTESS_TESTS=OFF -DTESS_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done

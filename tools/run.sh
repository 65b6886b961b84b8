#!/usr/bin/env bash
# Installs what is missing, builds the synthesizer and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTESS_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/tessarovine ]; then
  exec build/release/tessarovine "$@"
fi
echo "run: the engine libraries are built; the program entry does not exist yet, so there is nothing to run."

#!/usr/bin/env bash
# Installs what is missing, builds the synthesizer and starts it in the
# directory it was called from (where it reads tessarovineXML.cfg), with the
# arguments given.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTESS_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
program=$(pwd)/build/release/tessarovine
cd "$caller"
exec "$program" "$@"

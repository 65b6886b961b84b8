#!/usr/bin/env bash
# Builds and runs every test: natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, and cross-built for armhf under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --cross

jobs=$(nproc)
mkdir -p build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

native() {
  cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESS_SANITIZE=ON -DTESS_WERROR=ON -DTESS_BENCH=ON >/dev/null
  cmake --build build/sanitize -j "$jobs"
  ctest --test-dir build/sanitize -j "$jobs" --timeout 600 --output-on-failure
}

armhf() {
  cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESS_WERROR=ON >/dev/null
  cmake --build build/armhf -j "$jobs"
  ctest --test-dir build/armhf -j "$jobs" --timeout 900 --output-on-failure
}

# The two builds run side by side; each keeps its own log.
native >build/native.log 2>&1 &
native_pid=$!
armhf >build/armhf.log 2>&1 &
armhf_pid=$!
native_rc=0; wait $native_pid || native_rc=$?
armhf_rc=0; wait $armhf_pid || armhf_rc=$?

echo "=== armhf under qemu-arm ==="
tail -n 60 build/armhf.log
echo "=== native with sanitizers ==="
tail -n 60 build/native.log
if [ $native_rc != 0 ] || [ $armhf_rc != 0 ]; then
  [ $native_rc != 0 ] && echo "native build or tests failed (build/native.log)"
  [ $armhf_rc != 0 ] && echo "armhf build or tests failed (build/armhf.log)"
  exit 1
fi

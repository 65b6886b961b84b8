#!/usr/bin/env bash
# Builds and runs every test four ways, side by side: with gcc under
# AddressSanitizer and UndefinedBehaviorSanitizer, with clang under the same
# sanitizers, optimised as tools/run.sh builds the program for users, and
# cross-built for armhf (with fused multiply-add in the FPU) under qemu-arm,
# optimised the same way. Every build treats warnings as errors. Beside
# ctest's one process per test, each test program also runs whole in one
# process, in a shuffled order.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh --cross

jobs=$(nproc)
mkdir -p build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

gcc_sanitized() {
  cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESS_SANITIZE=ON -DTESS_WERROR=ON -DTESS_BENCH=ON >/dev/null
  cmake --build build/sanitize -j "$jobs"
  ctest --test-dir build/sanitize -j "$jobs" --timeout 600 --output-on-failure
}

clang_sanitized() {
  CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESS_SANITIZE=ON -DTESS_WERROR=ON -DTESS_BENCH=ON >/dev/null
  cmake --build build/clang -j "$jobs"
  ctest --test-dir build/clang -j "$jobs" --timeout 600 --output-on-failure
}

# The configuration of tools/run.sh, with the tests and -Werror.
native_release() {
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release -DTESS_WERROR=ON >/dev/null
  cmake --build build/native -j "$jobs"
  ctest --test-dir build/native -j "$jobs" --timeout 600 --output-on-failure
}

armhf_qemu() {
  cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTESS_WERROR=ON -DCMAKE_CXX_FLAGS=-mfpu=neon-vfpv4 \
    -DCMAKE_C_FLAGS=-mfpu=neon-vfpv4 >/dev/null
  cmake --build build/armhf -j "$jobs"
  ctest --test-dir build/armhf -j "$jobs" --timeout 900 --output-on-failure
}

# The four builds run side by side; each keeps its own log.
builds=(gcc_sanitized clang_sanitized native_release armhf_qemu)
declare -A pid rc
for b in "${builds[@]}"; do
  "$b" >"build/$b.log" 2>&1 &
  pid[$b]=$!
done
failed=0
for b in "${builds[@]}"; do
  rc[$b]=0
  wait "${pid[$b]}" || rc[$b]=$?
done
for b in "${builds[@]}"; do
  echo "=== $b ==="
  tail -n 40 "build/$b.log"
done
for b in "${builds[@]}"; do
  if [ "${rc[$b]}" != 0 ]; then
    echo "$b build or tests failed (build/$b.log)"
    failed=1
  fi
done
exit $failed

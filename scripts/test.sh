#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice:
# a normal build and one with the address and undefined-behaviour sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  "$root/scripts/build.sh" "$dir" "$@"
  # A private session bus with an unlocked keyring, so the secure store is tested for real.
  if [ -x "$root/scripts/with-test-session.sh" ]; then
    "$root/scripts/with-test-session.sh" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  else
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  fi
}

echo "== normal build =="
run_suite "$root/build/test" -DCMAKE_BUILD_TYPE=Debug

echo "== sanitizer build (address, undefined) =="
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DGLIDEX_SANITIZE=ON -DGLIDEX_BUILD_BENCHMARKS=OFF

#!/usr/bin/env bash
# Sets everything up and runs every test: the unit tests under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then the whole suite (unit, device-mock and real-window tests) with CTest.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

echo "== unit tests with AddressSanitizer + UndefinedBehaviorSanitizer"
QMX_TARGET=qmx_tests "$root/scripts/setup.sh" "$root/build-asan" Debug -DQMX_SANITIZE=address+undefined
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" -L unit -j"$jobs" --output-on-failure

echo "== unit tests with ThreadSanitizer"
QMX_TARGET=qmx_tests "$root/scripts/setup.sh" "$root/build-tsan" Debug -DQMX_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir "$root/build-tsan" -L unit -j"$jobs" --output-on-failure

echo "== all tests"
"$root/scripts/setup.sh" "$root/build" Debug
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure

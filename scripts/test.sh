#!/usr/bin/env bash
# Sets everything up and runs every test, each where it finds something: the
# unit tests and their reruns with other fonts under AddressSanitizer +
# UndefinedBehaviorSanitizer, the suites where threads meet once more under
# ThreadSanitizer, then everything that needs the plain build with CTest: the
# device mocks, the mocked logind, the real window, the packages and the
# fuzzers.
# Exits non-zero on any failure. scripts/time-tests.sh times its stages.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

echo "== setting up"
"$root/scripts/setup.sh"

echo "== unit tests and font reruns with AddressSanitizer + UndefinedBehaviorSanitizer"
QMX_TARGET=qmx_tests "$root/scripts/setup.sh" "$root/build-asan" Debug -DQMX_BUILD_TESTS=ON -DQMX_SANITIZE=address+undefined
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" -L "unit|fonts" -j"$jobs" --output-on-failure --no-tests=error

# The ThreadSanitizer tree builds only the unit tests where threads meet.
echo "== the threaded unit tests with ThreadSanitizer"
QMX_TARGET=qmx_tests "$root/scripts/setup.sh" "$root/build-tsan" Debug -DQMX_BUILD_TESTS=ON -DQMX_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir "$root/build-tsan" -L unit -j"$jobs" --output-on-failure --no-tests=error

echo "== everything that needs the plain build"
# The tests are turned on again where scripts/run.sh built the same folder
# without them.
"$root/scripts/setup.sh" "$root/build" Debug -DQMX_BUILD_TESTS=ON
ctest --test-dir "$root/build" -LE unit -j"$jobs" --output-on-failure --no-tests=error

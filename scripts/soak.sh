#!/usr/bin/env bash
# Runs one test of the plain build N times in a row, each time with LOAD busy
# loops beside it, all of them held to two cores as on the smallest machine
# the project runs on; prints each failed run with its log and ends with the
# count.
#   scripts/soak.sh TEST N [LOAD]
# TEST is a CTest name (build/ must have been built with the tests, as
# scripts/test.sh leaves it). QMX_SOAK_CPUS names other cores to hold it to
# (taskset's list, "0,1" unless set); QMX_SOAK_BUILD another build folder.
# Exits 0 only when every run passed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

if (($# < 2 || $# > 3)) || ! [[ $2 =~ ^[1-9][0-9]*$ ]] || ! [[ ${3:-0} =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/soak.sh TEST N [LOAD]" >&2
    exit 2
fi
test_name=$1 runs=$2 load=${3:-0}
build=${QMX_SOAK_BUILD:-$root/build}
cpus=${QMX_SOAK_CPUS:-0,1}

# Listed with the tests it needs set up first (the packages, say). Read
# whole before it is searched: a search that stops at the first match would
# end the listing early.
listed=$(ctest --test-dir "$build" -N -R "^${test_name}\$")
grep -Eq "^ *Test +#[0-9]+: ${test_name}\$" <<<"$listed" \
    || { echo "soak: no test named $test_name in $build" >&2; exit 2; }

logs=$build/soak/$test_name
rm -rf "$logs"
mkdir -p "$logs"

# Busy loops, one per core in turn of the cores the test is held to.
IFS=, read -ra cores <<<"$cpus"
loops=()
stop_loops() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_loops EXIT
for ((i = 0; i < load; i++)); do
    taskset -c "${cores[i % ${#cores[@]}]}" sh -c 'while :; do :; done' &
    loops+=($!)
done

failed=()
for ((run = 1; run <= runs; run++)); do
    log=$logs/run-$run.log
    started=$SECONDS
    if taskset -c "$cpus" ctest --test-dir "$build" -R "^${test_name}\$" --output-on-failure --no-tests=error \
        >"$log" 2>&1; then
        echo "run $run of $runs: passed ($((SECONDS - started)) s)"
    else
        # Its screenshots and records, before the next run writes over them.
        [[ -d $build/artifacts ]] && cp -a "$build/artifacts" "$logs/run-$run-artifacts"
        echo "run $run of $runs: FAILED ($((SECONDS - started)) s), log: $log"
        failed+=("$run")
    fi
done

for run in "${failed[@]}"; do
    echo
    echo "==== $test_name, run $run: $logs/run-$run.log (artifacts: $logs/run-$run-artifacts)"
    grep -v '^ *Start \|^Test project\|^Constructing\|^Checking test\|^Updating test' "$logs/run-$run.log" | tail -n 80
done
echo
echo "$test_name on cores $cpus with $load busy loops: $((runs - ${#failed[@]})) passed, ${#failed[@]} failed"
((${#failed[@]} == 0))

#!/usr/bin/env bash
# Builds the fuzzers with clang into BUILD_DIR (configured on first use) and
# runs each for QMX_FUZZ_SECONDS seconds (30 unless set), all at once. The
# seeds come from fuzz_seeds and from the committed corpus in
# tests/fuzz/corpus/<fuzzer>; what the fuzzers learn stays in
# BUILD_DIR/corpus/<fuzzer> for the next run. A crash leaves its input in
# BUILD_DIR/crashes and fails the run.
#   tests/fuzz/run_fuzzers.sh BUILD_DIR
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
seconds=${QMX_FUZZ_SECONDS:-30}
fuzzers=(fuzz_update_file fuzz_text_table fuzz_bitmap)

if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build"

rm -rf "$build/seeds"
"$build/fuzz_seeds" "$build/seeds"
mkdir -p "$build/crashes"

pids=()
for fuzzer in "${fuzzers[@]}"; do
    name=${fuzzer#fuzz_}
    mkdir -p "$build/corpus/$name"
    committed=()
    [[ -d "$here/corpus/$name" ]] && committed=("$here/corpus/$name")
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
        "$build/corpus/$name" "$build/seeds/$name" "${committed[@]}" >"$build/$name.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!fuzzers[@]}"; do
    name=${fuzzers[$i]#fuzz_}
    if wait "${pids[$i]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$' || true)
        echo "$name: no crash in ${runs:-?} runs"
    else
        failed=1
        echo "$name: FAILED, input kept in $build/crashes/"
        tail -n 40 "$build/$name.log"
    fi
done

exit "$failed"

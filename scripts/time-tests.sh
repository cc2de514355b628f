#!/usr/bin/env bash
# Runs the whole test command and prints how long each of its stages took
# and the twenty slowest tests, so that a change to the tests shows its
# effect on the time they take. Exits with the test command's status.
#   scripts/time-tests.sh [LOG]     (the test command's output goes to LOG)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log=${1:-$(mktemp)}

start=$(date +%s.%N)
stage=""
stage_start=$start
declare -a stages=()

finish_stage() {
    local now
    now=$(date +%s.%N)
    [[ -n $stage ]] && stages+=("$(awk -v a="$stage_start" -v b="$now" -v s="$stage" 'BEGIN { printf "%8.1f s  %s", b - a, s }')")
    stage_start=$now
}

while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line == "== "* ]]; then
        finish_stage
        stage=${line#== }
    fi
done < <("$root/scripts/test.sh" 2>&1; echo "== exit status $?")
status=${stage#exit status }

echo "== stages (from the start of each '==' line of the test command to the next)"
printf '%s\n' "${stages[@]}"
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%8.1f s  in all\n", b - a }'
echo "== the twenty slowest tests"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" |
    sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
    sort -rn | head -20 | awk '{ printf "%8.2f s  %s\n", $1, $2 }'
echo "(the test command's output: $log)"
exit "$status"

#!/usr/bin/env bash
# Lintian finds no error in the package, and every warning it gives is one
# that packaging/lintian-accepted.txt lists with its reason.
#   lintian.sh PACKAGE.deb ACCEPTED_LIST
set -euo pipefail
deb=$1
accepted_list=$2

# Lintian refuses to run as root unless told it may.
report=$(lintian --allow-root --no-cfg --display-level '>=warning' --tag-display-limit 0 "$deb" 2>&1) || true
echo "$report"
mapfile -t accepted < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$accepted_list" | grep -v '^$' || true)

status=0
while read -r line; do
    [[ $line =~ ^([EW]):\ [^:]+:\ ([^ ]+) ]] || continue
    kind=${BASH_REMATCH[1]} tag=${BASH_REMATCH[2]}
    if [[ $kind == E ]]; then
        echo "FAIL: lintian error: $line"
        status=1
    elif ! printf '%s\n' "${accepted[@]}" | grep -xF "$tag" >/dev/null; then
        echo "FAIL: lintian warning not accepted in $(basename "$accepted_list"): $line"
        status=1
    fi
done <<<"$report"
grep -qE '^(E|W): ' <<<"$report" || echo "ok: lintian has nothing to say"
exit $status

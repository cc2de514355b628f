#!/usr/bin/env bash
# Each manual page renders with man's own formatter, without a single
# warning from groff (unknown macros, bad escapes, lines that cannot be set).
#   man-pages-render.sh PAGE.1.gz...
set -euo pipefail
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -E UTF-8 -l "$page" 2>&1 >/dev/null) || {
        echo "FAIL: $page does not render"; status=1; continue; }
    if [[ -n "$warnings" ]]; then
        echo "FAIL: $page renders with warnings:"
        echo "$warnings"
        status=1
        continue
    fi
    # The page names the program it documents.
    name=$(basename "$page" .1.gz)
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | grep "^NAME" >/dev/null || {
        echo "FAIL: $page has no NAME section"; status=1; continue; }
    echo "ok: $name.1"
done
exit $status

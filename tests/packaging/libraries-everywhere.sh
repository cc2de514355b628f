#!/usr/bin/env bash
# The Debian package installs, and the portable folder runs, on every
# release that LIBRARY_LIST names: the package depends only on packages
# that all of them have (at a version all of them have), every program in
# either needs only libraries that all of them ship under the same name,
# and no program needs a newer glibc or C++ runtime than the oldest has.
#   libraries-everywhere.sh PACKAGE.deb PORTABLE.tar.gz LIBRARY_LIST
set -euo pipefail
deb=$1
portable=$2
list=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/deb" "$work/portable"
dpkg-deb -x "$deb" "$work/deb"
tar -xzf "$portable" -C "$work/portable"

declare -A lowest_version soname_package symbol_limit
while read -r first second rest; do
    case $first in
    '' | '#'*) ;;
    symbols) symbol_limit[$second]=$rest ;;
    *)
        lowest_version[$first]=$second
        for soname in $rest; do soname_package[$soname]=$first; done
        ;;
    esac
done <"$list"

status=0
fail() { echo "FAIL: $*"; status=1; }

# Depends: each entry needs one alternative that every release satisfies.
depends=$(dpkg-deb --field "$deb" Depends)
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
    satisfied=
    IFS='|' read -ra alternatives <<<"$entry"
    for alternative in "${alternatives[@]}"; do
        [[ $alternative =~ ^[[:space:]]*([^[:space:](:]+)(:any)?[[:space:]]*(\(([<>=]+)[[:space:]]*([^)[:space:]]+)\))?[[:space:]]*$ ]] ||
            { fail "cannot read the dependency \"$alternative\""; continue; }
        package=${BASH_REMATCH[1]} relation=${BASH_REMATCH[4]} version=${BASH_REMATCH[5]}
        [[ -n ${lowest_version[$package]:-} ]] || continue
        if [[ -z $relation ]] || dpkg --compare-versions "${lowest_version[$package]}" "$relation" "$version"; then
            satisfied=yes
        fi
    done
    [[ -n $satisfied ]] || fail "Depends on \"${entry# }\", which not every release has"
done
[[ $status == 0 ]] && echo "ok: every release has what the package depends on: $depends"

# Every program in the package and in the folder.
mapfile -t programs < <(find "$work/deb" "$work/portable" -type f -exec sh -c \
    'head -c 4 "$1" | grep -q "^.ELF"' sh {} \; -print | sort)
((${#programs[@]} >= 4)) || fail "found only ${#programs[@]} programs: ${programs[*]}"
for program in "${programs[@]}"; do
    name=${program#"$work/"}
    program_status=0
    for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        [[ -n ${soname_package[$needed]:-} ]] ||
            { fail "$name needs $needed, which not every release ships under that name"; program_status=1; }
    done
    versions=$(objdump -T "$program" | grep -oE '\b(GLIBC|GLIBCXX|CXXABI)_[0-9][0-9.]*' | sort -u)
    for family in "${!symbol_limit[@]}"; do
        newest=$(sed -n "s/^${family}_//p" <<<"$versions" | sort -V | tail -n1)
        [[ -z $newest ]] && continue
        limit=${symbol_limit[$family]}
        if [[ $(printf '%s\n' "$newest" "$limit" | sort -V | tail -n1) != "$limit" ]]; then
            culprits=$(objdump -T "$program" | grep -E "\b${family}_${newest//./\\.}\b" | awk '{ print $NF }' | tr '\n' ' ')
            fail "$name needs ${family}_$newest (newer than $limit) for: $culprits"
            program_status=1
        fi
    done
    ((program_status == 0)) && echo "ok: $name needs $(readelf -d "$program" | grep -c '(NEEDED)') libraries" \
        "that every release ships, and at most" \
        "$(grep -E '^GLIBC_' <<<"$versions" | sort -V | tail -n1)" \
        "$(grep -E '^GLIBCXX_' <<<"$versions" | sort -V | tail -n1)"
done
exit $status

#!/usr/bin/env bash
# The updater as a user gets it, unpacked away from the build tree, runs a
# whole transfer against the mocked controller through the end-to-end
# harness (tests/e2e/hid_transfer_test.sh):
#   deb       the package unpacked with dpkg-deb -x into a scratch root (not
#             installed); its /usr/bin/QMXUpdateProgram is given the update
#             file, under another name and in another folder, as argument;
#   portable  the folder unpacked elsewhere; the update file is put beside
#             its QMXUpdateProgram, which is started without arguments.
#   transfer-from-package.sh deb|portable ARCHIVE TRANSFER_RUN ARTIFACT_DIR
set -euo pipefail
kind=$1
archive=$2
transfer_run=$3
artifacts=$4
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e" && pwd)

scratch=$(mktemp -d -t qmx-unpacked-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Every library a program loads resolves, comes from an installed Debian
# package that is not a development package, and no run path points into
# the build machine.
check_libraries() {
    local program=$1 libraries library owner
    readelf -d "$program" | grep -qE '\((RPATH|RUNPATH)\)' && fail "$program carries a run path"
    libraries=$(ldd "$program") || fail "ldd cannot read $program"
    grep -q 'not found' <<<"$libraries" && fail "$program misses libraries: $libraries"
    for library in $(awk '/=>/ { print $3 }' <<<"$libraries"); do
        owner=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null || dpkg -S "$library" 2>/dev/null) \
            || fail "$(basename "$program") loads $library, which no installed package ships"
        [[ ${owner%%:*} == *-dev ]] && fail "$(basename "$program") loads $library from ${owner%%:*}"
    done
    echo "ok: $(basename "$program") loads only system libraries ($(grep -c '=>' <<<"$libraries") of them)"
}

launcher=$scratch/launcher
case $kind in
deb)
    root=$scratch/root
    dpkg-deb -x "$archive" "$root"
    program=$root/usr/bin/QMXUpdateProgram
    check_libraries "$program"
    check_libraries "$root/usr/bin/upd-inspect"
    check_libraries "$root/usr/bin/qmx-update"
    # The harness copies the launcher into its own folder and writes the
    # update file beside it; the launcher renames that file and hands it over.
    cat >"$launcher" <<LAUNCHER
#!/usr/bin/env bash
here=\$(dirname "\$0")
mv "\$here/QMX-T4_UP.upd" "\$here/firmware 1.23 (downloaded).upd"
exec $(printf '%q' "$program") "\$here/firmware 1.23 (downloaded).upd"
LAUNCHER
    ;;
portable)
    tar -xzf "$archive" -C "$scratch"
    folders=("$scratch"/QMXUpdateProgram-*)
    ((${#folders[@]} == 1)) && [[ -d ${folders[0]} ]] || fail "the archive has no single top folder"
    folder=${folders[0]}
    listing=$(cd "$folder" && find . -mindepth 1 -printf '%M %P\n' | LC_ALL=C sort)
    expected='-rw-r--r-- 70-qmx-t4.rules
-rw-r--r-- LICENSE
-rw-r--r-- README
-rw-r--r-- copyright
-rwxr-xr-x QMXUpdateProgram
-rwxr-xr-x install-udev-rule.sh
-rwxr-xr-x qmx-update
-rwxr-xr-x upd-inspect'
    [[ "$listing" == "$expected" ]] || fail "the folder holds:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"
    echo "ok: the folder holds the programs, the rule, its installer, the README and the licences"
    build_tree=$(cd "$(dirname "$transfer_run")" && pwd)
    source_tree=$(cd "$e2e/../.." && pwd)
    if grep -lF -e "$build_tree" -e "$source_tree" "$folder"/{README,install-udev-rule.sh,70-qmx-t4.rules}; then
        fail "files of the folder name the build machine's paths"
    fi
    program=$folder/QMXUpdateProgram
    check_libraries "$program"
    check_libraries "$folder/upd-inspect"
    check_libraries "$folder/qmx-update"
    "$folder/upd-inspect" "$folder/README" >/dev/null 2>&1 && rc=0 || rc=$?
    ((rc == 1)) || fail "upd-inspect from the folder answers $rc for a file that is no update file"
    echo "ok: upd-inspect runs from the folder"
    cat >"$launcher" <<LAUNCHER
#!/usr/bin/env bash
mv "\$(dirname "\$0")/QMX-T4_UP.upd" $(printf '%q' "$folder/QMX-T4_UP.upd")
exec $(printf '%q' "$program")
LAUNCHER
    ;;
*)
    fail "unknown kind $kind"
    ;;
esac
chmod +x "$launcher"

# The harness's row of a good transfer, ending on the completion screen.
"$e2e/hid_transfer_test.sh" "$launcher" "$transfer_run" "$artifacts" complete

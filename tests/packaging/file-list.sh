#!/usr/bin/env bash
# The package holds exactly the expected files, each with the expected
# permissions: nothing missing, nothing extra, nothing writable by others;
# its dependencies were computed from the programs' libraries.
#   file-list.sh PACKAGE.deb EXPECTED_LIST
set -euo pipefail
deb=$1
expected=$2
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $2, $6 }' | sort)
if ! diff -u <(sort "$expected") <(echo "$actual"); then
    echo "FAIL: the package's files differ from $(basename "$expected") (- expected, + in the package)"
    exit 1
fi
# Directories: root-owned and 0755, as dpkg expects.
bad_dirs=$(dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print }')
if [[ -n "$bad_dirs" ]]; then
    echo "FAIL: directories with other owners or permissions:"
    echo "$bad_dirs"
    exit 1
fi
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libudev1 libx11-6; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || { echo "FAIL: Depends lacks $library: $depends"; exit 1; }
done
echo "ok: Depends: $depends"
# The desktop's own file chooser, in front of the window and in its language.
recommends=$(dpkg-deb --field "$deb" Recommends)
grep -qE "(^|, )zenity \| kdialog(,|$)" <<<"$recommends" || { echo "FAIL: Recommends lacks zenity | kdialog: $recommends"; exit 1; }
echo "ok: Recommends: $recommends"
echo "ok: $(wc -l <<<"$actual") files as expected"

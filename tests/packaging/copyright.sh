#!/usr/bin/env bash
# The package's copyright file says what the programs are made of: every
# JUCE module they are built from, under the licence that module's own
# header names, and, for each image codec, its licence exactly when its code
# is inside the programs rather than loaded from the system.
#   copyright.sh COPYRIGHT PACKAGE.deb JUCE_MODULES_DIR MODULE...
set -euo pipefail
copyright=$1
deb=$2
modules_dir=$3
shift 3
modules=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
cmp -s "$copyright" "$work/root/usr/share/doc/qmx-update-program/copyright" ||
    { echo "FAIL: the package carries another copyright file than $copyright"; exit 1; }

status=0
fail() { echo "FAIL: $*"; status=1; }

# The License: line of the paragraph whose Files: names PATTERN, or nothing.
license_of() {
    awk -v want="$1" '
        /^Files:/ { files = 1; found = 0 }
        files && /^(Files:| )/ { for (i = 1; i <= NF; i++) if ($i == want) found = 1 }
        /^[A-Z]/ && !/^Files:/ { files = 0 }
        /^License:/ && found { sub(/^License: */, ""); print; exit }
    ' "$copyright"
}

# JUCE: the modules built in, and no others.
for module in "${modules[@]}"; do
    header=$modules_dir/$module/$module.h
    [[ -f $header ]] || { fail "no header for the module $module in $modules_dir"; continue; }
    if grep -q "under the terms of the ISC license" "$header"; then want=ISC; else want=GPL-3.0-only; fi
    got=$(license_of "JUCE/modules/$module/*")
    if [[ -z $got ]]; then fail "the copyright file does not name the module $module"
    elif [[ $got != "$want" ]]; then fail "$module is under $want, the copyright file says $got"
    else echo "ok: $module, $got"; fi
done
for named in $(grep -oE 'JUCE/modules/juce_[a-z_]+' "$copyright" | sort -u); do
    printf '%s\n' "${modules[@]}" | grep -x "${named#JUCE/modules/}" >/dev/null ||
        fail "the copyright file names ${named#JUCE/modules/}, which the programs are not built from"
done

# Codecs: a mark that only the library's own code carries | its paragraph.
codecs=(
    'libjpeg-turbo version|Independent JPEG Group|Not a JPEG file|libjpeg-turbo/*'
    'libpng version [0-9]|libpng/*'
    '(in|de)flate [0-9.]+ Copyright|zlib/*'
)
programs=("$work"/root/usr/bin/*)
for codec in "${codecs[@]}"; do
    paragraph=${codec##*|}
    mark=${codec%|*}
    inside=
    for program in "${programs[@]}"; do
        grep -aqE "$mark" "$program" && inside+=" $(basename "$program")"
    done
    license=$(license_of "$paragraph")
    if [[ -n $inside && -z $license ]]; then
        fail "${paragraph%/*} is inside$inside, and the copyright file carries no licence for it"
    elif [[ -z $inside && -n $license ]]; then
        fail "the copyright file says ${paragraph%/*} is inside the programs, but it is loaded from the system"
    else
        echo "ok: ${paragraph%/*}: ${inside:+inside$inside, }${license:-loaded from the system}"
    fi
done
exit $status

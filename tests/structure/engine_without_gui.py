#!/usr/bin/env python3
"""The update engine needs no window and reaches the system only through
interfaces of its own: no file under App/Engine includes, directly or through
another header, a header of the toolkit's graphics or GUI modules ("gui"), or
one of App/Linux ("system"). Asks the compiler for each engine source's
headers, with the flags the build uses.
    engine_without_gui.py COMPILE_COMMANDS_JSON SOURCE_ROOT [gui|system]"""
import json
import os
import shlex
import subprocess
import sys

GUI = ("juce_gui_basics", "juce_graphics", "juce_gui_extra", "X11/")


def main():
    commands, root = sys.argv[1], os.path.realpath(sys.argv[2])
    kind = sys.argv[3] if len(sys.argv) > 3 else "gui"
    engine = os.path.join(root, "App", "Engine") + os.sep
    forbidden = GUI if kind == "gui" else (os.path.join(root, "App", "Linux") + os.sep,)
    checked = 0
    failed = False
    for entry in json.load(open(commands)):
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(engine):
            continue
        words = shlex.split(entry["command"])
        # The compiler (after the cache launcher) with its flags, asked for
        # the headers instead of an object.
        start = next(i for i, w in enumerate(words) if w.endswith(("c++", "g++", "clang++")))
        flags, skip = [], False
        for word in words[start + 1:]:
            if skip:
                skip = False
                continue
            if word in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = word != "-c"
                continue
            if word == "-MD" or word == source or word == entry["file"]:
                continue
            flags.append(word)
        result = subprocess.run([words[start], *flags, "-M", source], cwd=entry["directory"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"FAIL: cannot list the headers of {source}:\n{result.stderr}")
            return 1
        headers = result.stdout.replace("\\\n", " ").split()[1:]
        bad = [h for h in headers if any(f in os.path.realpath(os.path.join(entry["directory"], h)) for f in forbidden)]
        checked += 1
        if bad:
            failed = True
            print(f"FAIL: {os.path.relpath(source, root)} includes {bad[0]}")
    if checked == 0:
        print("FAIL: no engine source found in the compile commands")
        return 1
    if not failed:
        what = "graphics, GUI or X11 header" if kind == "gui" else "header of App/Linux"
        print(f"ok: {checked} engine sources include no {what}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

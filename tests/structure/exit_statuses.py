#!/usr/bin/env python3
"""qmx-update's exit statuses are one table: what --help lists, the manual
page's EXIT STATUS section and the README's table give the same statuses
with the same words, in the same order.
    exit_statuses.py QMX_UPDATE MANUAL_PAGE_SOURCE README"""
import re
import subprocess
import sys


def from_help(program):
    text = subprocess.run([program, "--help", "--language", "en"], capture_output=True, text=True,
                          check=True).stdout
    section = text.split("Exit status:\n", 1)[1]
    return [(int(m.group(1)), m.group(2).strip()) for m in re.finditer(r"^\s*(\d+)\s{2}(.+)$", section, re.M)]


def from_manual_page(path):
    source = open(path, encoding="utf-8").read()
    section = source.split(".SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    rows = re.findall(r"^\.TP\n\.B (\d+)\n(.+)$", section, re.M)
    return [(int(status), words.replace("\\-", "-").strip()) for status, words in rows]


def from_readme(path):
    text = open(path, encoding="utf-8").read()
    return [(int(status), words.strip()) for status, words in re.findall(r"^\| (\d+) \| (.+) \|$", text, re.M)]


def main():
    program, manual, readme = sys.argv[1:4]
    statuses = from_help(program)
    if len(statuses) < 2:
        print(f"FAIL: --help lists no exit statuses: {statuses}")
        return 1
    failed = False
    for name, found in (("the manual page", from_manual_page(manual)), ("the README", from_readme(readme))):
        if found != statuses:
            failed = True
            print(f"FAIL: {name} says\n  {found}\nwhere --help says\n  {statuses}")
    if not failed:
        print(f"ok: --help, the manual page and the README give the same {len(statuses)} exit statuses")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

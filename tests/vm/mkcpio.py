#!/usr/bin/env python3
'''Writes the folder given as a newc cpio archive (as the kernel unpacks an
initramfs) on stdout, symbolic links kept.'''
import os
import stat
import sys


def entry(out, name, info, data, ino):
    name_bytes = name.encode() + b'\0'
    fields = [0, ino, info.st_mode, 0, 0, info.st_nlink if stat.S_ISDIR(info.st_mode) else 1, 0,
              len(data), 0, 0, 0, 0, len(name_bytes), 0]
    header = b'070701' + b''.join(b'%08X' % f for f in fields[1:])
    out.write(header + name_bytes)
    out.write(b'\0' * ((4 - (len(header) + len(name_bytes)) % 4) % 4))
    out.write(data)
    out.write(b'\0' * ((4 - len(data) % 4) % 4))


def main():
    root = sys.argv[1]
    out = sys.stdout.buffer
    ino = 1
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                data = os.readlink(path).encode()
            elif stat.S_ISREG(info.st_mode):
                data = open(path, 'rb').read()
            else:
                data = b''
            entry(out, os.path.relpath(path, root), info, data, ino)
            ino += 1
    trailer = os.stat(root)
    entry(out, 'TRAILER!!!', trailer, b'', 0)


main()

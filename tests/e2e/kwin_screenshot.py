#!/usr/bin/python3
"""The whole screen of KWin on Wayland as a picture: its ScreenShot2
interface writes the raw pixels into a pipe that this passes it (KWin runs
with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 in the tests).
    kwin_screenshot.py PNG_FILE"""
import os
import subprocess
import sys
import threading

import dbus


def main():
    path = sys.argv[1]
    shot = dbus.SessionBus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
    read_end, write_end = os.pipe()
    chunks = []

    # Read while KWin writes: the picture is larger than a pipe holds.
    def drain():
        while True:
            chunk = os.read(read_end, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    meta = shot.CaptureWorkspace(dbus.Dictionary({}, signature="sv"), dbus.types.UnixFd(write_end),
                                 dbus_interface="org.kde.KWin.ScreenShot2")
    os.close(write_end)
    reader.join()
    width, height, stride = int(meta["width"]), int(meta["height"]), int(meta["stride"])
    # 32-bit pixels, blue first in memory.
    subprocess.run(["convert", "-size", f"{stride // 4}x{height}", "-depth", "8", "bgra:-",
                    "-crop", f"{width}x{height}+0+0", "+repage", path], input=b"".join(chunks), check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

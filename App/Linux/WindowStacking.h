#pragma once

// Whether the window manager keeps a top-level window above the others
// (the desktop's "always on top"), changed on the window as it is: the
// toolkit would re-create the window to change it, and a click that reaches
// the window while it is re-created ends the program's link to the display.
// nativeWindow is the X window of the component's peer; nothing happens
// without one or without a display.
void setKeptAbove(void* nativeWindow, bool above);

// Lets the window manager offer to close the window (Alt+F4, a task bar's
// "Close"), which the toolkit's hints for a window without a close button
// take away on some desktops (KDE's): the program's own close request then
// decides, quitting before a transfer and refusing during one.
void allowClosing(void* nativeWindow);

// Brings a dialog in front of the window it belongs to and gives it the
// keyboard: the top-level window the window manager lists as transient for
// nativeWindow or, failing that, the one of the process dialogPid (zenity
// ties itself to nothing). False when neither is found.
bool activateDialogOf(void* nativeWindow, long dialogPid);

// Makes a window of ours transient for the window it belongs to: the window
// manager keeps it above that window, which stays always on top, and moves
// them as one.
void setTransientFor(void* dialogWindow, void* parentWindow);

#pragma once

// Whether the window manager keeps a top-level window above the others
// (the desktop's "always on top"), changed on the window as it is: the
// toolkit would re-create the window to change it, and a click that reaches
// the window while it is re-created ends the program's link to the display.
// nativeWindow is the X window of the component's peer; nothing happens
// without one or without a display.
void setKeptAbove(void* nativeWindow, bool above);

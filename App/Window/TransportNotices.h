#pragma once

#include "HidPlatform.h"
#include "LocalSession.h"

#include <string>

// What the transport finds, in the window's language: a controller that
// cannot be opened (the window shows it too) with its node, or that the
// device list cannot be read or watched. A controller this user may not open
// is worded for where the user is (see noPermissionText). Empty before the
// text tables are loaded.
std::string transportNoticeText(const HidNotice& notice, LocalSession session);

// The window's text for a controller this user may not open: at the machine
// (or unknown), that the udev rule is missing; away, that the rule lets only
// the user at the machine in, and what else does.
int noPermissionText(LocalSession session);

// Says each notice on stderr, "name: text", for as long as the program runs,
// asking logind where the user is when a controller may not be opened.
void sayTransportNoticesOnStderr();

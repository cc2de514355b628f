#pragma once

#include "HidPlatform.h"

#include <string>

// What the transport finds, in the window's language: a controller that
// cannot be opened (the window shows it too) with its node, or that the
// device list cannot be read or watched. Empty before the text tables are
// loaded.
std::string transportNoticeText(const HidNotice& notice);

// Says each notice on stderr, "name: text", for as long as the program runs.
void sayTransportNoticesOnStderr();

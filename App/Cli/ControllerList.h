#pragma once

#include "CliReport.h"

// qmx-update --list: the connected controllers in update mode with their
// firmware, read from the system's device list without opening them (so a
// controller that another updater holds is listed too). 0 also when none is
// connected; 1 when the device list cannot be read.
int listControllers(CliReport& report);

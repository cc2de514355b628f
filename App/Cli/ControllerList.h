#pragma once

#include "CliReport.h"

// qmx-update --list: the connected controllers in update mode, one per USB
// device, with their node, USB location and firmware, and whether an update
// could take each now: opened and locked as an update would, and let go at
// once (so one that another updater holds is listed with that reason). 0
// also when none is connected; 3 when the device list cannot be read.
int listControllers(CliReport& report);

#pragma once

#include "UpdateEngine.h"

// What only tests do to the engine.
struct UpdateEngineSeam
{
    // Drops a status that was posted and not applied yet, as if the message
    // loop had not come to it.
    static void dropPostedStatus(UpdateEngine& engine) { engine.cancelPendingUpdate(); }
    // Whether the update thread still runs, whatever the message loop has
    // applied.
    static bool updateThreadRunning(UpdateEngine& engine) { return engine.isThreadRunning(); }
};

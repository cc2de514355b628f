#pragma once

// Why a controller that is present could not be opened.
enum class HidOpenProblem
{
    none,             // it is open, or nothing stands in the way
    permissionDenied, // the system denies this user access to its node
    inUse,            // another updater has the node open
    cannotOpen,       // any other failure to open the node
};

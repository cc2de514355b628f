#pragma once

#include <string>

// Why a controller that is present could not be opened.
enum class HidOpenProblem
{
    none,             // it is open, or nothing stands in the way
    permissionDenied, // the system denies this user access to its node
    inUse,            // another updater has the node open
    cannotOpen,       // any other failure to open the node
};

// The problem of a present controller that could not be opened, with the
// node it was on and the system's error number (0 when none was given).
struct HidOpenDetail
{
    HidOpenProblem problem = HidOpenProblem::none;
    std::string node;
    int error = 0;
};

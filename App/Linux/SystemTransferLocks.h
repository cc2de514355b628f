#pragma once

#include "TransferLocks.h"

// Sleep, shutdown and the lid held off by logind, logout by the desktop
// (its portal, or GNOME's session manager).
class SystemTransferLocks : public TransferLocks
{
public:
    std::shared_ptr<void> hold(const std::string& parentWindow) override;
};

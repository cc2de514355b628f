#pragma once

#include "LogoutInhibitor.h"
#include "TransferLocks.h"

// Sleep, shutdown and the lid held off by logind, logout by the desktop
// (its portal, or GNOME's session manager) where the session is a desktop.
class SystemTransferLocks : public TransferLocks
{
public:
    explicit SystemTransferLocks(const SessionEnvironment& session = SessionEnvironment::current());

    std::shared_ptr<void> hold(const std::string& parentWindow) override;

private:
    bool m_desktopSession;
};

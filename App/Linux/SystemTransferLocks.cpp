#include "SystemTransferLocks.h"

#include "LogoutInhibitor.h"
#include "ProgramName.h"
#include "SleepInhibitor.h"

#include <optional>

namespace
{
constexpr const char* kWhy = "Updating the QMX-T4 controller's firmware";

struct Held
{
    Held(const std::string& window, bool desktopSession)
        : sleep(programName(), kWhy)
    {
        // Without a desktop there is no logout to hold off, and nothing to
        // say about it: the session bus is not even asked.
        if (desktopSession)
            logout.emplace(programName(), window, kWhy);
    }

    SleepInhibitor sleep;
    std::optional<LogoutInhibitor> logout;
};
}

SystemTransferLocks::SystemTransferLocks(const SessionEnvironment& session)
    : m_desktopSession(hasDesktopSession(session))
{
}

std::shared_ptr<void> SystemTransferLocks::hold(const std::string& parentWindow)
{
    return std::make_shared<Held>(parentWindow, m_desktopSession);
}

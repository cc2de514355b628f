#include "SystemTransferLocks.h"

#include "LogoutInhibitor.h"
#include "ProgramName.h"
#include "SleepInhibitor.h"

namespace
{
constexpr const char* kWhy = "Updating the QMX-T4 controller's firmware";

struct Held
{
    explicit Held(const std::string& window)
        : sleep(programName(), kWhy),
          logout(programName(), window, kWhy)
    {
    }

    SleepInhibitor sleep;
    LogoutInhibitor logout;
};
}

std::shared_ptr<void> SystemTransferLocks::hold(const std::string& parentWindow)
{
    return std::make_shared<Held>(parentWindow);
}

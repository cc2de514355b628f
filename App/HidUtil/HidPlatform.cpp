#include "HidPlatform.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace
{
std::mutex factoryLock;
std::atomic<bool> explainOpenProblems { true };

HidPlatformFactory& installedFactory()
{
    static HidPlatformFactory factory;
    return factory;
}
}

std::unique_ptr<HidPlatform> createHidPlatform()
{
    HidPlatformFactory factory;
    {
        const std::lock_guard<std::mutex> lock(factoryLock);
        factory = installedFactory();
    }

    if (factory)
        return factory();

    return createSystemHidPlatform();
}

void setHidPlatformFactory(HidPlatformFactory factory)
{
    const std::lock_guard<std::mutex> lock(factoryLock);
    installedFactory() = std::move(factory);
}

void setOpenProblemsExplained(bool explained) { explainOpenProblems.store(explained); }

bool openProblemsExplained() { return explainOpenProblems.load(); }

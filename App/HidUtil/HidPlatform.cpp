/*
 * Chooses which platform object a new transport gets, from one replaceable factory shared by the
 * whole program.
 */
#include "HidPlatform.h"

#include <mutex>
#include <utility>

namespace
{
std::mutex factoryLock;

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
        // Only the copy is made under the lock, so a running factory may itself call
        // setHidPlatformFactory without deadlock.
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

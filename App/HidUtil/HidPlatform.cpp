/*
 * Keeps two process-wide hooks, a platform factory and a notice sink, each behind its own mutex.
 * Callers copy the hook under the lock and run the copy after releasing it, so a hook may itself
 * install another without deadlock.
 */
#include "HidPlatform.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace
{
std::mutex factoryLock;

HidPlatformFactory& installedFactory()
{
    // Built on first use, so it exists even when called during another file's static
    // initialisation.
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

namespace
{
std::mutex sinkLock;

HidNoticeSink& installedSink()
{
    static HidNoticeSink sink;
    return sink;
}
}

void setHidNoticeSink(HidNoticeSink sink)
{
    const std::lock_guard<std::mutex> lock(sinkLock);
    installedSink() = std::move(sink);
}

void tellHidNotice(const HidNotice& notice)
{
    HidNoticeSink sink;
    {
        const std::lock_guard<std::mutex> lock(sinkLock);
        sink = installedSink();
    }
    if (sink)
        sink(notice);
}

#include "LockNotices.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace
{
std::mutex sinkLock;

LockNoticeSink& installedSink()
{
    static LockNoticeSink sink;
    return sink;
}
}

void setLockNoticeSink(LockNoticeSink sink)
{
    const std::lock_guard<std::mutex> lock(sinkLock);
    installedSink() = std::move(sink);
}

void tellLockNotice(LockNotice notice, const std::string& reason, const std::string& programName,
                    const char* english)
{
    LockNoticeSink sink;
    {
        const std::lock_guard<std::mutex> lock(sinkLock);
        sink = installedSink();
    }
    if (sink)
    {
        sink(notice, reason);
        return;
    }
    std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), english, reason.c_str());
}

#include "TransportNotices.h"

#include "HidPlatform.h"
#include "ProgramName.h"
#include "ScreenTexts.h"
#include "TxtLoader.h"

#include <cstdio>
#include <cstring>

namespace
{
using namespace screen;

std::string words(TextId id)
{
    auto* loader = TxtLoader::getInstance();
    return loader != nullptr ? loader->getString(static_cast<unsigned>(id)).toStdString() : std::string();
}

std::string told(const HidNotice& notice)
{
    const HidOpenDetail& detail = notice.detail;
    const std::string reason = detail.error != 0 ? std::strerror(detail.error) : std::string("?");
    switch (notice.kind)
    {
        case HidNotice::Kind::cannotReachDevices:
        {
            std::string text = words(kCannotReachDevices);
            const auto at = text.find("%s");
            return at == std::string::npos ? text + " " + reason : text.replace(at, 2, reason);
        }
        case HidNotice::Kind::cannotWatch: return words(kCannotWatch);
        case HidNotice::Kind::cannotOpen: break;
    }
    switch (detail.problem)
    {
        case HidOpenProblem::permissionDenied: return words(kNoPermission) + " (" + detail.node + ")";
        case HidOpenProblem::inUse: return words(kInUse) + " (" + detail.node + ")";
        case HidOpenProblem::cannotOpen: return detail.node + ": " + reason;
        case HidOpenProblem::none: break;
    }
    return {};
}
}

void sayTransportNoticesOnStderr()
{
    setHidNoticeSink([](const HidNotice& notice) {
        const std::string text = told(notice);
        if (! text.empty())
            std::fprintf(stderr, "%s: %s\n", programName(), text.c_str());
    });
}

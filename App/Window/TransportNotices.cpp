#include "TransportNotices.h"

#include "ProgramName.h"
#include "ScreenTexts.h"
#include "TxtLoader.h"

#include <cstdio>
#include <cstring>

std::string transportNoticeText(const HidNotice& notice)
{
    using namespace screen;
    if (TxtLoader::getInstance() == nullptr)
        return {};
    const HidOpenDetail& detail = notice.detail;
    const char* const reason = detail.error != 0 ? std::strerror(detail.error) : "?";
    switch (notice.kind)
    {
        case HidNotice::Kind::cannotReachDevices:
            return formatted(text(kCannotReachDevices).toRawUTF8(), reason).toStdString();
        case HidNotice::Kind::cannotWatch: return text(kCannotWatch).toStdString();
        case HidNotice::Kind::cannotOpen: break;
    }
    switch (detail.problem)
    {
        case HidOpenProblem::permissionDenied: return text(kNoPermission).toStdString() + " (" + detail.node + ")";
        case HidOpenProblem::inUse: return text(kInUse).toStdString() + " (" + detail.node + ")";
        case HidOpenProblem::cannotOpen: return detail.node + ": " + reason;
        case HidOpenProblem::none: break;
    }
    return {};
}

void sayTransportNoticesOnStderr()
{
    setHidNoticeSink([](const HidNotice& notice) {
        const std::string text = transportNoticeText(notice);
        if (! text.empty())
            std::fprintf(stderr, "%s: %s\n", programName(), text.c_str());
    });
}

/*
 * Turns a transport notice into one line of text in the window's language and prints such lines on
 * stderr. The kind of notice is looked at first; only a controller that cannot be opened goes on
 * to the second switch, where the problem found picks the wording and the device node is added. An
 * empty result means there is nothing to say, and the stderr sink skips it.
 */
#include "TransportNotices.h"

#include "ProgramName.h"
#include "ScreenTexts.h"
#include "TxtLoader.h"

#include <cstdio>
#include <cstring>

namespace
{
// The window's words for a controller that the udev rule cannot let in.
constexpr int kNoPermissionAway = 108;
// A name and what it has, with the language's separator ("%s: %s").
constexpr int kLabelled = 106;
}

int noPermissionText(LocalSession session)
{
    return session == LocalSession::away ? kNoPermissionAway : screen::kNoPermission;
}

std::string transportNoticeText(const HidNotice& notice, LocalSession session)
{
    using namespace screen;
    if (TxtLoader::getInstance() == nullptr)
        return {};
    const HidOpenDetail& detail = notice.detail;
    // Error 0 means that no error number came with the notice; strerror would word it as a
    // success, so "?" fills the place.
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
        case HidOpenProblem::permissionDenied:
            return text(noPermissionText(session)).toStdString() + " (" + detail.node + ")";
        case HidOpenProblem::inUse: return text(kInUse).toStdString() + " (" + detail.node + ")";
        case HidOpenProblem::cannotOpen:
            return formatted(text(kLabelled).toRawUTF8(), detail.node.c_str(), reason).toStdString();
        case HidOpenProblem::none: break;
    }
    return {};
}

void sayTransportNoticesOnStderr()
{
    setHidNoticeSink([](const HidNotice& notice) {
        // Only this case's wording depends on the session, so the session is looked up just for
        // it; the other notices pass unknown, which their text does not use.
        const bool unopenable = notice.kind == HidNotice::Kind::cannotOpen
                             && notice.detail.problem == HidOpenProblem::permissionDenied;
        const std::string text = transportNoticeText(notice, unopenable ? localSession() : LocalSession::unknown);
        if (! text.empty())
            std::fprintf(stderr, "%s: %s\n", programName(), text.c_str());
    });
}

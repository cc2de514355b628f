/*
 * Lists the connected controllers an update could be run on, without updating any. listControllers
 * walks the platform's device list, keeps one entry per physical USB device, and tries each by
 * opening it and letting it go. The helpers turn the result of that try into a short reason for
 * scripts and a sentence for people, and both go out through the report. The device list has to be
 * built before the walk and stay in place until the last device has been asked about.
 */
#include "ControllerList.h"

#include "CliText.h"
#include "CliUpdate.h"
#include "HidPlatform.h"
#include "HidUtil.h"
#include "UpdateFile.h"

#include <cstring>
#include <set>

namespace
{
using cli::Text;
using cli::words;
constexpr const char* kController = "QMX-T4";

// The session matters only for permissionDenied, where it selects the reason. An empty string
// stands for no problem, and the caller then leaves the field out.
const char* problemName(HidOpenProblem problem, LocalSession session)
{
    switch (problem)
    {
        case HidOpenProblem::permissionDenied: return cli::noPermissionReason(session);
        case HidOpenProblem::inUse: return "in-use";
        case HidOpenProblem::cannotOpen: return "cannot-open";
        case HidOpenProblem::none: break;
    }
    return "";
}

// Unlike problemName this has words for every case, so each listed controller gets an explanation,
// also one that can be opened. An error of 0 means there is no system error to describe, and "?"
// takes its place.
std::string problemInWords(HidOpenProblem problem, const std::string& node, int error, LocalSession session)
{
    switch (problem)
    {
        case HidOpenProblem::permissionDenied: return cli::noPermissionWords(node, session);
        case HidOpenProblem::inUse: return words(Text::inUse, { node });
        case HidOpenProblem::cannotOpen:
            return words(Text::cannotOpenController, { node, error != 0 ? std::strerror(error) : std::string("?") });
        case HidOpenProblem::none: break;
    }
    return words(Text::canBeOpened);
}

// The last part of a USB device's path in sysfs: its place on the buses
// ("1-3.2"), as lsusb and the kernel's log name it.
std::string usbLocation(const std::string& physical)
{
    // A path ending in "/usb1/1-3/1-3.2" gives "1-3.2". Without a slash the whole text comes back,
    // so an empty path stays empty.
    const auto slash = physical.find_last_of('/');
    return slash == std::string::npos ? physical : physical.substr(slash + 1);
}
}

int listControllers(CliReport& report)
{
    const std::unique_ptr<HidPlatform> platform = createHidPlatform();
    if (! platform->buildDeviceList())
    {
        report.result(CliUpdate::kNoController, "no-device-list", {}, words(Text::cannotList),
                      CliReport::Said::asError);
        return CliUpdate::kNoController;
    }

    std::set<std::string> listed;
    int count = 0;
    for (HidDeviceRef device = platform->firstDevice(); device != nullptr; device = platform->nextDevice(device))
    {
        if (! isWantedController(*platform, device))
            continue;
        // A controller with several HID interfaces is one controller.
        const std::string physical = platform->physicalDevice(device);
        // insert reports false in second for a path already seen, so a further interface of the
        // same device is skipped. An empty path identifies nothing: such devices are each listed
        // rather than merged into one.
        if (! physical.empty() && ! listed.insert(physical).second)
            continue;
        const std::string version = UpdateFile::versionText(versionFromReleaseNumber(platform->versionNumber(device)));
        // Whether an update could take it now: opened and locked as an
        // update would, and let go at once.
        const HidOpenProblem problem = platform->scheduleDevice(device);
        // Only a device that was scheduled is let go; after a failed try there is nothing to undo.
        if (problem == HidOpenProblem::none)
            platform->unscheduleDevice(device);
        const std::string node = platform->nodeName(device);
        // The session is looked up only when permission was denied, since the other problems are
        // worded without it.
        const LocalSession session =
            problem == HidOpenProblem::permissionDenied ? cli::userSession() : LocalSession::unknown;
        const std::string why = problemInWords(problem, node, platform->openError(device), session);

        report.say(cli::labelled(words(Text::listed, { kController, version }) + " " + node, why));
        std::vector<CliReport::Field> fields { { "node", node },
                                               { "usb", usbLocation(physical) },
                                               { "version", version },
                                               { "openable", problem == HidOpenProblem::none ? "true" : "false",
                                                 true } };
        if (problem != HidOpenProblem::none)
            fields.push_back({ "problem", problemName(problem, session) });
        fields.push_back({ "text", why });
        report.event("controller", fields);
        ++count;
    }
    platform->releaseDeviceList();

    // An empty list is still a success with a count of 0. The closing text is given only then,
    // because otherwise each controller has had its own line.
    report.result(CliUpdate::kComplete, "listed", { { "count", std::to_string(count), true } },
                  count == 0 ? words(Text::noneListed, { kController }) : std::string(), CliReport::Said::onOutput);
    return CliUpdate::kComplete;
}

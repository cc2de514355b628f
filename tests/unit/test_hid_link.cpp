// The HID link: the device facade (HidCtrl) over the transport (HidUtil),
// driven through simulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "FakeHidPlatform.h"
#include "HidCtrl.h"
#include "HidUtil.h"
#include "RecordingHandler.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
// The product id comes from entry 1 of the device table, and kUpdateMode passes that same index to
// initialize as the device type. The two must stay in step: RefusedDeviceTest shows that this
// product is not taken under type 0, 2 or -1.
constexpr int32_t kVendor = kHidVendorId;
constexpr int32_t kProduct = HidDeviceType[1];
constexpr int kUpdateMode = 1;

// Each test drives the fake platform (plug, unplug, reports), runs the message loop so that posted
// events reach HidCtrl, then checks both the facade and what the handler recorded. Member order
// matters: the handler is bound to ctrl, and reverse destruction takes down the handler and the
// link before the platform they use.
class HidLinkTest : public ::testing::Test
{
protected:
    // The link object is already constructed when this runs, so the fake must be in place before
    // initialize is called, which the tests do in their bodies.
    void SetUp() override { hid.install(); }

    // Finalizing first detaches the link. Events still in the queue are then drained while the
    // fake and the handler are alive, so none is left over for the next test. Tests that finalized
    // the link themselves rely on a repeated finalize being harmless.
    void TearDown() override
    {
        ctrl.finalize();
        hid.deliverAll();
    }

    // Lets every posted device event reach the link.
    void settle() { ASSERT_TRUE(hid.deliverAll()); }

    // Counts all events since the test began, not new ones, so the second wait of a test asks for
    // 2. More events than asked for also satisfy it; tests that need an exact sequence compare
    // kinds() afterwards.
    bool waitForEvents(size_t count)
    {
        return runMessageLoopUntil([&] { return handler.events.size() >= count; });
    }

    FakeHidPlatform hid;
    HidCtrl ctrl;
    RecordingHandler handler { ctrl };
};

TEST_F(HidLinkTest, ControllerPresentAtStartIsTakenWithoutACallback)
{
    // Release numbers are read digit by digit: 0x0123 is reported as version 123, not as its
    // numeric value 291.
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);

    EXPECT_TRUE(ctrl.initialize(&handler, kUpdateMode));
    settle();

    // The facade's state is 0 with no controller, 1 once one is held, and 2 after a send to it has
    // been attempted.
    EXPECT_EQ(ctrl.getState(), 1);
    EXPECT_EQ(ctrl.getVersion(), 123);
    EXPECT_EQ(ctrl.getLength(), 0);
    EXPECT_TRUE(hid.isHeld(controller));
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(HidLinkTest, ControllerArrivingLaterIsAnnouncedAfterTheFacadeIsUpdated)
{
    // The result says that the link was opened, not that a controller was found: it is true here
    // while the state is still 0.
    EXPECT_TRUE(ctrl.initialize(&handler, kUpdateMode));
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getVersion(), 0);

    hid.plug(0x100, kVendor, kProduct, 0x0123);
    ASSERT_TRUE(waitForEvents(1));

    // The recorded values are those the facade had during the callback, so they prove the order of
    // update and announcement. Reading ctrl here could not, since it would show only the final
    // state.
    const auto& event = handler.events.front();
    EXPECT_EQ(event.kind, "matching");
    EXPECT_EQ(event.state, 1);
    EXPECT_EQ(event.version, 123);
    EXPECT_EQ(event.length, 0);
    EXPECT_TRUE(event.dataAllZero);
    EXPECT_TRUE(event.onMessageThread);
}

TEST_F(HidLinkTest, RemovalResetsTheFacadeBeforeTheHandlerIsTold)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);
    // A report is received first so that length and data are not already zero; without it the
    // reset checks below would pass even if removal cleared nothing. The 62 bytes not listed are
    // zero.
    const std::array<uint8_t, 64> report { 0xF8, 42 };
    hid.sendInputReport(controller, report.data(), report.size());
    ASSERT_TRUE(waitForEvents(1));

    hid.unplug(controller);
    ASSERT_TRUE(waitForEvents(2));

    const auto& event = handler.events.back();
    EXPECT_EQ(event.kind, "removal");
    EXPECT_EQ(event.state, 0);
    EXPECT_EQ(event.version, 0);
    EXPECT_EQ(event.length, 0);
    EXPECT_TRUE(event.dataAllZero);
    EXPECT_TRUE(event.onMessageThread);
    EXPECT_FALSE(hid.isHeld(controller));
    // The last report is still at hand, but with no controller held the send must fail before it
    // reaches the platform.
    EXPECT_FALSE(ctrl.setData(report.data(), 64));
    EXPECT_EQ(hid.outputCount(), 0);
}

TEST_F(HidLinkTest, ReplugAfterRemovalReadsTheVersionAnew)
{
    const auto first = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    hid.unplug(first);
    // The new release number differs from the first, so version 200 can only come from reading the
    // newly attached device, not from a value kept from before the removal.
    hid.plug(0x100, kVendor, kProduct, 0x0200);
    ASSERT_TRUE(waitForEvents(2));

    EXPECT_EQ(kinds(handler.events), (std::vector<std::string> { "removal", "matching" }));
    EXPECT_EQ(ctrl.getState(), 1);
    EXPECT_EQ(ctrl.getVersion(), 200);
}

TEST_F(HidLinkTest, OfTwoControllersTheLowerLocationWinsAndTheOtherIsNotTakenLater)
{
    // The higher location is attached first, so the result shows that the choice follows the
    // location and not the order of attachment.
    const auto higher = hid.addDevice(0x200, kVendor, kProduct, 0x0200);
    const auto lower = hid.addDevice(0x100, kVendor, kProduct, 0x0100);

    ctrl.initialize(&handler, kUpdateMode);
    EXPECT_EQ(ctrl.getVersion(), 100);
    EXPECT_TRUE(hid.isHeld(lower));
    EXPECT_FALSE(hid.isHeld(higher));

    hid.unplug(lower);
    ASSERT_TRUE(waitForEvents(1));
    // The wait above ends at the first event. Draining the rest gives an unwanted matching event
    // the chance to show up before the list is compared.
    settle();

    // There is no new scan: the one still attached waits to be reconnected.
    EXPECT_EQ(kinds(handler.events), (std::vector<std::string> { "removal" }));
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_FALSE(hid.isHeld(higher));

    // This controller was not held, so its removal adds no event. The second event awaited below
    // is the matching one for the replug.
    hid.unplug(higher);
    hid.plug(0x200, kVendor, kProduct, 0x0200);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(ctrl.getVersion(), 200);
}

TEST_F(HidLinkTest, ASecondControllerArrivingWhileOneIsHeldIsIgnored)
{
    const auto held = hid.addDevice(0x100, kVendor, kProduct, 0x0100);
    ctrl.initialize(&handler, kUpdateMode);

    // Location 0x050 is lower than the held 0x100 and would have won a scan at start. On arrival
    // it must not displace the controller already in use.
    const auto second = hid.plug(0x050, kVendor, kProduct, 0x0200);
    settle();

    EXPECT_TRUE(handler.events.empty());
    EXPECT_TRUE(hid.isHeld(held));
    EXPECT_FALSE(hid.isHeld(second));
    EXPECT_EQ(ctrl.getVersion(), 100);
}

// One combination of ids and requested device type that must not match, whether the device is
// there at start or arrives later.
struct RefusedCase
{
    const char* name;
    int32_t vendor;
    int32_t product;
    int deviceType;
};

class RefusedDeviceTest : public HidLinkTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedDeviceTest, IsNeitherTakenAtStartNorOnArrival)
{
    const auto& c = GetParam();
    const auto atStart = hid.addDevice(0x100, c.vendor, c.product, 0x0123);

    // A device type with no match is not an error for initialize: the link opens and simply takes
    // nothing.
    EXPECT_TRUE(ctrl.initialize(&handler, c.deviceType));
    EXPECT_EQ(ctrl.getState(), 0);

    const auto later = hid.plug(0x080, c.vendor, c.product, 0x0123);
    settle();

    EXPECT_TRUE(handler.events.empty());
    EXPECT_FALSE(hid.isHeld(atStart));
    EXPECT_FALSE(hid.isHeld(later));
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getVersion(), 0);
}

// The first two cases change one id under a valid type; the others ask for a type that must match
// nothing. Product id 0 with type 0 is listed separately, so that a device without a product id is
// not mistaken for a match. The lambda turns each name into the test's suffix, so names must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    HidLink, RefusedDeviceTest,
    ::testing::Values(RefusedCase { "OtherProduct", kVendor, kProduct + 1, kUpdateMode },
                      RefusedCase { "OtherVendor", kVendor + 1, kProduct, kUpdateMode },
                      RefusedCase { "DeviceTypeZero", kVendor, kProduct, 0 },
                      RefusedCase { "DeviceTypeZeroAndNoProductId", kVendor, 0, 0 },
                      RefusedCase { "DeviceTypeOutOfRange", kVendor, kProduct, 2 },
                      RefusedCase { "NegativeDeviceType", kVendor, kProduct, -1 }),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return std::string(param.param.name); });

TEST_F(HidLinkTest, AControllerThatCannotBeOpenedIsNotTaken)
{
    const auto locked = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    // Must be set before initialize, which tries to open attached controllers at once.
    hid.setOpenRefused(locked, true);

    ctrl.initialize(&handler, kUpdateMode);
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_FALSE(hid.isHeld(locked));

    // Nothing of it stays registered: a later, openable controller is taken.
    const auto openable = hid.plug(0x200, kVendor, kProduct, 0x0124);
    // Version 124, unlike the locked controller's 123, confirms which of the two was taken.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(hid.isHeld(openable));
    EXPECT_EQ(ctrl.getVersion(), 124);
}

// A controller whose node cannot be opened now (the udev rule is missing,
// another updater holds it) may become openable without any device event: it
// is tried again on each tick of the retry timer and announced like an
// arrival once it opens.
struct UnopenedCase
{
    const char* name;
    HidOpenProblem problem;
    // Selects whether the controller is met by initialize or through an arrival event, two
    // separate paths into the retry.
    bool presentAtStart;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UnopenedCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnopenedControllerTest : public HidLinkTest, public ::testing::WithParamInterface<UnopenedCase>
{
protected:
    // In both branches the problem must be in place before the link's first attempt to open. At
    // start that attempt happens inside initialize. On arrival it happens when the posted event is
    // delivered, so setting the problem after plug() is early enough as long as the message loop
    // has not run; callers settle afterwards.
    FakeHidPlatform::DeviceId attachUnopened()
    {
        if (GetParam().presentAtStart)
        {
            const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
            hid.setOpenProblem(controller, GetParam().problem);
            ctrl.initialize(&handler, kUpdateMode);
            return controller;
        }

        ctrl.initialize(&handler, kUpdateMode);
        const auto controller = hid.plug(0x100, kVendor, kProduct, 0x0123);
        hid.setOpenProblem(controller, GetParam().problem);
        return controller;
    }
};

TEST_P(UnopenedControllerTest, IsTriedOncePerTickToldOnceAndTakenAsAnArrivalOnceItOpens)
{
    const auto controller = attachUnopened();
    settle();

    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getProblem(), GetParam().problem);
    ASSERT_TRUE(hid.isRetryTimerRunning());
    EXPECT_GE(hid.retryIntervalMs(), 500) << "about once a second";
    EXPECT_LE(hid.retryIntervalMs(), 2000) << "about once a second";

    // Attempts made before the first tick are left out of the count, so the check below measures
    // the ticks alone: three ticks, three attempts.
    const auto attemptsBefore = hid.openAttempts(controller);
    for (int tick = 0; tick < 3; ++tick)
        hid.fireRetryTimer();
    settle();

    EXPECT_EQ(hid.openAttempts(controller), attemptsBefore + 3) << "one try per tick, no more";
    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(hid.explanations(controller), std::vector<HidOpenProblem> { GetParam().problem })
        << "told once per node, not once per try";

    // The obstacle disappears without any device event, so only the timer can discover it. The
    // matching event is expected as soon as the tick returns, with no further wait. The ASSERT on
    // the list also guards the indexing of events[0].
    hid.setOpenProblem(controller, HidOpenProblem::none);
    hid.fireRetryTimer();

    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(handler.events[0].state, 1);
    EXPECT_EQ(handler.events[0].version, 123);
    EXPECT_TRUE(handler.events[0].onMessageThread);
    EXPECT_TRUE(hid.isHeld(controller));
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);
    EXPECT_FALSE(hid.isRetryTimerRunning()) << "no timer while a controller is held";

    // A controller taken by the retry must be as usable as one taken at start, not merely reported
    // as held.
    const std::array<uint8_t, 64> report { 0xF0 };
    EXPECT_TRUE(ctrl.setData(report.data(), 64));

    hid.unplug(controller);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_FALSE(hid.isRetryTimerRunning()) << "a controller that has gone is not tried again";
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);
}

INSTANTIATE_TEST_SUITE_P(
    HidLink, UnopenedControllerTest,
    ::testing::Values(UnopenedCase { "PermissionDeniedAtStart", HidOpenProblem::permissionDenied, true },
                      UnopenedCase { "PermissionDeniedOnArrival", HidOpenProblem::permissionDenied, false },
                      UnopenedCase { "InUseAtStart", HidOpenProblem::inUse, true },
                      UnopenedCase { "InUseOnArrival", HidOpenProblem::inUse, false },
                      UnopenedCase { "CannotOpenAtStart", HidOpenProblem::cannotOpen, true }),
    [](const ::testing::TestParamInfo<UnopenedCase>& param) { return std::string(param.param.name); });

TEST_F(HidLinkTest, AnUnopenedControllerThatGoesIsForgottenAndItsRetryStops)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    hid.setOpenProblem(controller, HidOpenProblem::inUse);
    ctrl.initialize(&handler, kUpdateMode);
    ASSERT_TRUE(hid.isRetryTimerRunning());

    // The controller was followed but not held. Its removal must end the following and the timer,
    // yet produce no removal event, since the handler was never told of an arrival.
    hid.unplug(controller);
    settle();

    EXPECT_FALSE(hid.isRetryTimerRunning());
    EXPECT_FALSE(hid.isFollowed(controller));
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);
    EXPECT_TRUE(handler.events.empty()) << "nothing was held, so nothing was removed";

    // Plugged in again, it is a new node: the user is told again.
    const auto again = hid.plug(0x100, kVendor, kProduct, 0x0123);
    // The arrival is still queued, so the problem is set in time for the first attempt, which
    // settle() triggers.
    hid.setOpenProblem(again, HidOpenProblem::inUse);
    settle();
    EXPECT_EQ(hid.explanations(again).size(), 1u);
    EXPECT_TRUE(hid.isRetryTimerRunning());
}

TEST_F(HidLinkTest, TheRetryPausesWhileAControllerIsHeldAndResumesWhenItGoes)
{
    // The controller that cannot be opened has the lower location, so it comes first in the
    // choice. Its failure must not keep the link from taking the one at 0x200.
    const auto locked = hid.addDevice(0x100, kVendor, kProduct, 0x0100);
    hid.setOpenProblem(locked, HidOpenProblem::inUse);
    const auto openable = hid.addDevice(0x200, kVendor, kProduct, 0x0200);
    ctrl.initialize(&handler, kUpdateMode);

    ASSERT_TRUE(hid.isHeld(openable));
    EXPECT_FALSE(hid.isRetryTimerRunning());
    // While a controller is held, the other one's problem is not reported. It surfaces again
    // below, once the held one has gone and the timer resumes.
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);

    hid.unplug(openable);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(hid.isRetryTimerRunning());
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::inUse);

    hid.setOpenProblem(locked, HidOpenProblem::none);
    hid.fireRetryTimer();
    EXPECT_EQ(kinds(handler.events), (std::vector<std::string> { "removal", "matching" }));
    // Version 100 identifies the controller that was locked before; the unplugged one had 200.
    EXPECT_EQ(ctrl.getVersion(), 100);
}

TEST_F(HidLinkTest, ANewReasonForNotOpeningIsToldAgain)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    hid.setOpenProblem(controller, HidOpenProblem::permissionDenied);
    ctrl.initialize(&handler, kUpdateMode);

    // The rule is installed meanwhile, but another updater has taken it.
    hid.setOpenProblem(controller, HidOpenProblem::inUse);
    // Two ticks meet the same new reason, but only the first may explain it. The list therefore
    // has two entries: the reason from the start and the one that replaced it.
    hid.fireRetryTimer();
    hid.fireRetryTimer();

    EXPECT_EQ(hid.explanations(controller),
              (std::vector<HidOpenProblem> { HidOpenProblem::permissionDenied, HidOpenProblem::inUse }));
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::inUse);
}

TEST_F(HidLinkTest, ASecondLinkIsRefusedAndTheFirstGoesOn)
{
    ASSERT_TRUE(ctrl.initialize(&handler, kUpdateMode));

    HidCtrl second;
    RecordingHandler secondHandler { second };
    EXPECT_FALSE(second.initialize(&secondHandler, kUpdateMode));
    EXPECT_EQ(second.getState(), 0);
    const std::array<uint8_t, 64> report {};
    EXPECT_FALSE(second.setData(report.data(), 64));
    // A refused link owns nothing, so finalizing it, even twice, must not tear down the first. The
    // plug that follows would go unnoticed if it did.
    second.finalize();
    second.finalize();

    hid.plug(0x100, kVendor, kProduct, 0x0123);
    ASSERT_TRUE(waitForEvents(1));
    settle();

    EXPECT_EQ(ctrl.getState(), 1);
    EXPECT_TRUE(secondHandler.events.empty());
    EXPECT_TRUE(ctrl.setData(report.data(), 64));
}

TEST_F(HidLinkTest, ALinkCanBeOpenedAgainAfterTheFirstIsFinalized)
{
    hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    {
        HidCtrl first;
        // A null handler is accepted. There is no explicit finalize either: leaving the scope must
        // free the link, otherwise the next initialize would be refused as a second link.
        ASSERT_TRUE(first.initialize(nullptr, kUpdateMode));
        EXPECT_EQ(first.getState(), 1);
    }

    EXPECT_TRUE(ctrl.initialize(&handler, kUpdateMode));
    EXPECT_EQ(ctrl.getState(), 1);
}

TEST_F(HidLinkTest, FinalizeLetsTheControllerGoSilentlyAndStopsAllCallbacks)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    // After this the platform goes on producing a report, a removal and an arrival, and none may
    // reach the handler. Letting the controller go this way is not announced as a removal.
    ctrl.finalize();
    EXPECT_FALSE(hid.isHeld(controller));

    const std::array<uint8_t, 64> report { 0xF8 };
    hid.sendInputReport(controller, report.data(), report.size());
    hid.unplug(controller);
    hid.plug(0x200, kVendor, kProduct, 0x0123);
    settle();
    ctrl.finalize();

    EXPECT_TRUE(handler.events.empty());
}

TEST_F(HidLinkTest, AReportReplacesOnlyItsOwnLengthOfTheFacadesCopy)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    std::array<uint8_t, 64> full {};
    full.fill(0xAA);
    hid.sendInputReport(controller, full.data(), full.size());
    const std::array<uint8_t, 3> shortReport { 1, 2, 3 };
    hid.sendInputReport(controller, shortReport.data(), shortReport.size());
    // Both reports are delivered before the checks, so the copy holds 1, 2, 3 over the first
    // report's 0xAA bytes. Readers must go by getLength(), as bytes from index 3 on belong to the
    // older report.
    ASSERT_TRUE(waitForEvents(2));

    EXPECT_EQ(handler.events.back().kind, "input");
    EXPECT_EQ(handler.events.back().length, 3);
    EXPECT_TRUE(handler.events.back().onMessageThread);
    const auto* data = ctrl.getData();
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[2], 3);
    EXPECT_EQ(data[3], 0xAA);
    EXPECT_EQ(data[63], 0xAA);
    // The facade's buffer has a byte past the largest report of 64, and it must stay zero.
    EXPECT_EQ(data[64], 0);
}

TEST_F(HidLinkTest, AReportLongerThanTheBufferIsCutTo64Bytes)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    std::vector<uint8_t> longReport(100, 0x55);
    hid.sendInputReport(controller, longReport.data(), longReport.size());
    ASSERT_TRUE(waitForEvents(1));

    // Of the 100 bytes, those at index 0 to 63 are kept. Index 64 staying zero shows that the
    // excess was not written past the limit.
    EXPECT_EQ(ctrl.getLength(), 64);
    EXPECT_EQ(ctrl.getData()[63], 0x55);
    EXPECT_EQ(ctrl.getData()[64], 0);
}

TEST_F(HidLinkTest, AReportSentFromAnotherThreadArrivesOnTheMessageThread)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    std::thread sender([&] {
        const std::array<uint8_t, 64> report { 0xF9, 7 };
        hid.sendInputReport(controller, report.data(), report.size());
    });
    // The sender is joined before the message loop runs, so sending a report must only post it. If
    // it waited for delivery on the message thread, this join would not return.
    sender.join();
    ASSERT_TRUE(waitForEvents(1));

    EXPECT_TRUE(handler.events.front().onMessageThread);
    EXPECT_EQ(ctrl.getData()[0], 0xF9);
    EXPECT_EQ(ctrl.getData()[1], 7);
}

TEST_F(HidLinkTest, SetDataWithoutAControllerSendsNothing)
{
    ctrl.initialize(&handler, kUpdateMode);
    const std::array<uint8_t, 64> report { 0xF0 };

    EXPECT_FALSE(ctrl.setData(report.data(), 64));
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(hid.outputCount(), 0);
}

TEST_F(HidLinkTest, SetDataSendsTheReportAndMarksTheLinkWrittenEvenWhenRefused)
{
    hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);
    std::array<uint8_t, 64> report {};
    report[0] = 0xF0;
    report[63] = 0x3F;

    EXPECT_TRUE(ctrl.setData(report.data(), 64));
    EXPECT_EQ(ctrl.getState(), 2);
    // The report goes out whole and unchanged; the marker in its last byte would expose a
    // shortened copy.
    EXPECT_EQ(hid.lastOutput(), std::vector<uint8_t>(report.begin(), report.end()));

    // With the platform refusing the output, setData reports the failure, but the state stays at 2
    // rather than falling back to 1 or 0.
    hid.setOutputHandler([](const uint8_t*, size_t) { return false; });
    EXPECT_FALSE(ctrl.setData(report.data(), 64));
    EXPECT_EQ(ctrl.getState(), 2);
}

TEST_F(HidLinkTest, EmptyOutputNeverReachesThePlatform)
{
    hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);
    const std::array<uint8_t, 64> report {};

    // A null pointer and a zero length are each turned down even though a controller is held, so
    // the link state cannot be the reason for the failure.
    EXPECT_FALSE(ctrl.setData(nullptr, 64));
    EXPECT_FALSE(ctrl.setData(report.data(), 0));
    EXPECT_EQ(hid.outputCount(), 0);
}

struct VersionCase
{
    int32_t releaseNumber;
    int version;
};

class VersionTest : public HidLinkTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionTest, EachHexDigitOfTheReleaseNumberBecomesADecimalDigit)
{
    hid.addDevice(0x100, kVendor, kProduct, GetParam().releaseNumber);
    ctrl.initialize(&handler, kUpdateMode);

    EXPECT_EQ(ctrl.getVersion(), GetParam().version);
}

// Each hex digit is weighted by a power of ten, without a limit of 9: 0x00AB gives 10 * 10 + 11 =
// 111, and 0xFFFF gives 15 * 1111 = 16665. Different release numbers can therefore share a
// version, as 0x0111 would also give 111.
INSTANTIATE_TEST_SUITE_P(HidLink, VersionTest,
                         ::testing::Values(VersionCase { 0x0123, 123 }, VersionCase { 0x00AB, 111 },
                                           VersionCase { 0x1234, 1234 }, VersionCase { 0x0100, 100 },
                                           VersionCase { 0x0000, 0 }, VersionCase { 0xFFFF, 16665 }),
                         [](const ::testing::TestParamInfo<VersionCase>& param) {
                             return "release_" + caseNameOfHex(static_cast<std::uint32_t>(param.param.releaseNumber));
                         });

// A removal on the message thread while the update thread is inside a send
// waits for that send; sends after it never reach the released device.
TEST_F(HidLinkTest, ARemovalDuringASendWaitsForItAndLaterSendsFail)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    std::atomic<bool> inSend { false };
    std::atomic<bool> heldThroughoutSend { true };
    // Runs on the update thread, inside the send. The pause leaves time for the removal to be
    // handled on the message thread; if that did not wait for the send, the controller would no
    // longer be held when isHeld is asked.
    hid.setOutputHandler([&](const uint8_t*, size_t) {
        inSend = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        heldThroughoutSend = hid.isHeld(controller);
        return true;
    });

    std::atomic<bool> firstResult { false };
    // Starts as true, the opposite of what is expected, so the check passes only if the second
    // send really ran and failed. The first result starts as false for the same reason.
    std::atomic<bool> secondResult { true };
    std::thread updateThread([&] {
        const std::array<uint8_t, 64> report { 0xF3 };
        firstResult = ctrl.setData(report.data(), 64);
        // Once the removal has been handled, nothing more may be sent.
        while (ctrl.getState() != 0)
            std::this_thread::yield();
        secondResult = ctrl.setData(report.data(), 64);
    });

    // The unplug has to fall inside the send, so the test waits for the output handler to be
    // entered first.
    ASSERT_TRUE(runMessageLoopUntil([&] { return inSend.load(); }));
    hid.unplug(controller);
    ASSERT_TRUE(waitForEvents(1));
    // The wait above has let the removal set the state to 0, which ends the update thread's loop.
    // Joining before the checks makes its last result final.
    updateThread.join();

    EXPECT_TRUE(firstResult);
    EXPECT_TRUE(heldThroughoutSend);
    EXPECT_FALSE(secondResult);
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

TEST_F(HidLinkTest, SendsRacingWithPlugAndUnplugNeverReachAReleasedDevice)
{
    hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ctrl.initialize(&handler, kUpdateMode);

    std::atomic<bool> stop { false };
    std::thread updateThread([&] {
        const std::array<uint8_t, 64> report { 0xF3 };
        while (!stop)
            ctrl.setData(report.data(), 64);
    });

    for (int round = 0; round < 20; ++round)
    {
        // Let the update thread reach the device before it goes again.
        const auto sentBefore = hid.outputCount();
        // Requires a send in every round after the latest plug, so that each unplug meets an
        // active sender instead of an idle link.
        ASSERT_TRUE(runMessageLoopUntil([&] { return hid.outputCount() > sentBefore; }));

        // Relies on the fake numbering its devices from 1 in order of attachment: the initial one
        // is 1, and the one plugged in round 0 is 2, to be unplugged in round 1.
        hid.unplug(static_cast<FakeHidPlatform::DeviceId>(round + 1));
        hid.plug(0x100, kVendor, kProduct, 0x0123);
        // Each round adds one removal and one matching event to the running total: 2 after the
        // first round, 40 after the twentieth.
        ASSERT_TRUE(waitForEvents(static_cast<size_t>(2 * (round + 1))));
    }

    stop = true;
    updateThread.join();

    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
    // Whether the state is 1 or 2 depends on whether a send followed the last plug, so the test
    // only asks that a controller is held.
    EXPECT_NE(ctrl.getState(), 0);
}

// The transport on its own, where the facade hides a detail.
class HidTransportTest : public ::testing::Test
{
protected:
    // Only counts, and does not call back into the transport as the facade would. The tests
    // therefore call deviceMatching and deviceInput themselves and see what the transport alone
    // does.
    struct CountingHandler : HidHandler
    {
        void removalCallBack() override { ++removals; }
        void matchingCallBack() override { ++matchings; }
        void inputCallBack() override { ++inputs; }
        int removals = 0;
        int matchings = 0;
        int inputs = 0;
    };

    void TearDown() override
    {
        transport.finalize();
        hid.deliverAll();
    }

    FakeHidPlatform hid;
    // The platform is handed over directly, without install(). It refers to the fake, which is
    // declared first and so outlives the transport.
    HidUtil transport { hid.makePlatform() };
    CountingHandler handler;
};

TEST_F(HidTransportTest, ReadingAReportCopiesAtMostTheCapacityAndDoesNotConsumeIt)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    ASSERT_TRUE(transport.initialize(&handler, kUpdateMode));
    ASSERT_TRUE(transport.deviceMatching());

    std::array<uint8_t, 64> report {};
    // Each byte holds its position plus one, so a value read back tells where in the report it
    // came from.
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(i + 1);
    hid.sendInputReport(controller, report.data(), report.size());
    ASSERT_TRUE(runMessageLoopUntil([&] { return handler.inputs == 1; }));

    std::array<unsigned char, 16> small {};
    EXPECT_EQ(transport.deviceInput(small.data(), 10), 10u);
    EXPECT_EQ(small[9], 10);
    EXPECT_EQ(small[10], 0);
    // Clearing the buffer makes the second read provable. It must start at the report's first byte
    // again, giving 1; a read that consumed the report would give 11 or nothing.
    small.fill(0);
    EXPECT_EQ(transport.deviceInput(small.data(), 10), 10u);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(transport.deviceInput(nullptr, 10), 0u);
    EXPECT_EQ(transport.deviceInput(small.data(), 0), 0u);
}

TEST_F(HidTransportTest, AfterARemovalNothingIsReadOrSent)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    transport.initialize(&handler, kUpdateMode);
    transport.deviceMatching();
    const std::array<uint8_t, 64> report { 0xF8 };
    hid.sendInputReport(controller, report.data(), report.size());
    hid.unplug(controller);
    ASSERT_TRUE(runMessageLoopUntil([&] { return handler.removals == 1; }));

    std::array<unsigned char, 64> copy {};
    // The report arrived but was not read before the removal. It must be dropped with the device,
    // not handed out afterwards.
    EXPECT_EQ(transport.deviceInput(copy.data(), 64), 0u);
    EXPECT_EQ(transport.deviceVersion(), 0);
    EXPECT_FALSE(transport.deviceOutput(report.data(), 64));
    EXPECT_EQ(hid.outputCount(), 0);
}

TEST_F(HidTransportTest, AReportIsNotDeliveredAfterTheDeviceIsLetGo)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    transport.initialize(&handler, kUpdateMode);
    transport.deviceMatching();

    const std::array<uint8_t, 64> report { 0xF8 };
    hid.sendInputReport(controller, report.data(), report.size());
    hid.unplug(controller);
    // Sent after the unplug but before any event has been delivered. Only the report from before
    // the unplug may count, hence one input and one removal.
    hid.sendInputReport(controller, report.data(), report.size());
    hid.deliverAll();

    EXPECT_EQ(handler.inputs, 1);
    EXPECT_EQ(handler.removals, 1);
}

TEST_F(HidTransportTest, FinalizeTwiceAndWithoutInitializeDoesNothingMore)
{
    transport.finalize();
    ASSERT_TRUE(transport.initialize(&handler, kUpdateMode));
    transport.finalize();
    transport.finalize();

    // The first transport still exists but is finalized, and that alone must be enough for another
    // to be initialized.
    HidUtil next { hid.makePlatform() };
    EXPECT_TRUE(next.initialize(&handler, kUpdateMode));
    next.finalize();
}
TEST_F(HidTransportTest, FinalizeStopsTheRetryAndFollowsNoUnopenedController)
{
    const auto controller = hid.addDevice(0x100, kVendor, kProduct, 0x0123);
    hid.setOpenProblem(controller, HidOpenProblem::permissionDenied);
    ASSERT_TRUE(transport.initialize(&handler, kUpdateMode));
    // False means that no controller was taken, yet this one is still followed and retried;
    // finalize has to undo both.
    EXPECT_FALSE(transport.deviceMatching());
    ASSERT_TRUE(hid.isFollowed(controller));

    transport.finalize();

    EXPECT_FALSE(hid.isRetryTimerRunning());
    EXPECT_FALSE(hid.isFollowed(controller));
    EXPECT_EQ(transport.getProblem(), HidOpenProblem::none);
    hid.unplug(controller);
    hid.deliverAll();
    EXPECT_EQ(handler.removals, 0);
}
}

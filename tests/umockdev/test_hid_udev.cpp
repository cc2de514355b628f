// The HID link on its real Linux platform (libudev, hidraw, the message
// loop's descriptor callbacks) against mocked devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <linux/capability.h>
#include <unistd.h>

#include "FakeHidPlatform.h"
#include "HidCtrl.h"
#include "HidUtil.h"
#include "MockHidBus.h"
#include "RecordingHandler.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr int32_t kVendor = kHidVendorId;
// The same index as kUpdateMode, so the product ID and the device type given to initialize()
// belong together.
constexpr int32_t kProduct = HidDeviceType[1];
constexpr int kUpdateMode = 1;
constexpr size_t kReportSize = 64;

// The port path decides the controller's place on the bus, while hidrawIndex just names the node;
// tests set the two against each other to show which one counts.
MockHidBus::Description controller(const std::string& portPath, int hidrawIndex, int32_t bcdDevice = 0x0123)
{
    MockHidBus::Description d;
    d.portPath = portPath;
    d.vendor = kVendor;
    d.product = kProduct;
    d.bcdDevice = bcdDevice;
    d.hidrawIndex = hidrawIndex;
    return d;
}

// One HID interface of the controller on port 2, given its hidraw index; a
// sibling found after the first keeps to the USB device already announced.
MockHidBus::Description interfaceOf(int hidrawIndex, int interfaceNumber, bool newUsbDevice = true)
{
    auto d = controller("2", hidrawIndex);
    d.interfaceNumber = interfaceNumber;
    d.newUsbDevice = newUsbDevice;
    return d;
}

// Runs a real HidCtrl against a mocked bus. Tests add devices before initialize() to exercise the
// start-up scan, or after it to exercise hot-plug, and then run the message loop so that udev
// events can reach the handler.
class UdevHidTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Closes the link while the handler and the bus still exist; the members are destroyed
        // after TearDown().
        ctrl.finalize();
        // Anything left queued for the closed link must be harmless.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }

    MockHidBus::Device add(const MockHidBus::Description& description)
    {
        auto device = bus.add(description);
        // A fatal assertion needs a function returning void, so a refused device is reported here
        // and the test goes on with an empty one.
        EXPECT_FALSE(device.syspaths.empty()) << "the testbed refused the device";
        return device;
    }

    // More events than asked for also end the wait, so tests that need an exact number let events
    // settle and then check the list.
    bool waitForEvents(size_t count)
    {
        return runMessageLoopUntil([&] { return handler.events.size() >= count; });
    }

    // Gives mocked events that should have no effect a chance to arrive.
    void letEventsSettle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(100); }

    // One report out through the node, as the controller reads it.
    std::array<uint8_t, kReportSize + 1> sendAndReceive(int peer, uint8_t command)
    {
        // The node carries 65 bytes for a 64-byte report, because a report ID comes first.
        // Everything moves up by one: the command from report[0] arrives as received[1], and the
        // 0x3F from report[63] as received[64].
        std::array<uint8_t, kReportSize> report {};
        report[0] = command;
        report[63] = 0x3F;
        EXPECT_TRUE(ctrl.setData(report.data(), static_cast<unsigned>(report.size())));

        std::array<uint8_t, kReportSize + 1> received {};
        EXPECT_TRUE(readExactly(peer, received.data(), received.size()));
        return received;
    }

    // Declared first and so destroyed last: the testbed outlives the link that uses its nodes. The
    // handler takes a reference to ctrl and must come after it.
    MockHidBus bus;
    HidCtrl ctrl;
    RecordingHandler handler { ctrl };
};

TEST_F(UdevHidTest, ControllerPresentAtStartIsTakenWithItsVersion)
{
    add(controller("2", 0, 0x0123));

    EXPECT_TRUE(ctrl.initialize(&handler, kUpdateMode));

    // A controller found by the start-up scan shows in the state at once; no event announces it,
    // as the empty list below confirms.
    EXPECT_EQ(ctrl.getState(), 1);
    EXPECT_EQ(ctrl.getVersion(), 123);
    EXPECT_EQ(ctrl.getLength(), 0);
    letEventsSettle();
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(UdevHidTest, ControllerArrivingLaterIsAnnouncedOnTheMessageThread)
{
    ASSERT_TRUE(ctrl.initialize(&handler, kUpdateMode));
    EXPECT_EQ(ctrl.getState(), 0);

    // Each hex digit of bcdDevice counts as a decimal place, even above 9: 0x00AB gives 10 * 10 +
    // 11 = 111.
    add(controller("2", 0, 0x00AB));
    ASSERT_TRUE(waitForEvents(1));

    EXPECT_EQ(handler.events[0].kind, "matching");
    EXPECT_EQ(handler.events[0].state, 1);
    EXPECT_EQ(handler.events[0].version, 111);
    EXPECT_TRUE(handler.events[0].onMessageThread);
}

TEST_F(UdevHidTest, RemovalResetsTheLinkAndAReplugIsTakenAgain)
{
    const auto first = add(controller("2", 0, 0x0123));
    ctrl.initialize(&handler, kUpdateMode);

    bus.remove(first);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(handler.events[0].kind, "removal");
    EXPECT_EQ(handler.events[0].state, 0);
    EXPECT_EQ(handler.events[0].version, 0);
    EXPECT_TRUE(handler.events[0].onMessageThread);

    const std::array<uint8_t, kReportSize> report {};
    // With the link gone a report must be refused, not written to the old node.
    EXPECT_FALSE(ctrl.setData(report.data(), kReportSize));

    // A node name can be used once per testbed, so the replug comes back as hidraw1. The new
    // version shows that the second device was read and not a remembered value.
    add(controller("2", 1, 0x0124));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(handler.events[1].kind, "matching");
    EXPECT_EQ(ctrl.getVersion(), 124);
}

TEST_F(UdevHidTest, OfTwoControllersTheLowerLocationWinsAndTheOtherIsNotTakenLater)
{
    // Port 10 sorts after port 9 by number, not by text.
    add(controller("10", 0, 0x0200));
    const auto lower = add(controller("9", 1, 0x0100));

    ctrl.initialize(&handler, kUpdateMode);
    // The version tells which controller was taken: 100 belongs to port 9, 200 to port 10.
    EXPECT_EQ(ctrl.getVersion(), 100);

    bus.remove(lower);
    ASSERT_TRUE(waitForEvents(1));
    letEventsSettle();

    // The controller on port 10 was there all along and sends no new arrival, so the removal must
    // stay the only event.
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].kind, "removal");
    EXPECT_EQ(ctrl.getState(), 0);
}

TEST_F(UdevHidTest, OfTwoInterfacesOfOneControllerTheFirstIsTaken)
{
    // Interface 1 gets hidraw0 and interface 0 gets hidraw1, so choosing by node name or by order
    // of arrival would take the wrong one.
    add(interfaceOf(0, 1));
    const auto firstNode = add(interfaceOf(1, 0, false));

    ctrl.initialize(&handler, kUpdateMode);
    ASSERT_EQ(ctrl.getState(), 1);

    // A report shows up just at the node it was written to, so reading it from this peer proves
    // which interface was opened.
    const int peer = bus.peerFd(firstNode);
    const auto received = sendAndReceive(peer, 0xF0);
    EXPECT_EQ(received[1], 0xF0);
}

// udev handles the nodes of one USB device in parallel, so it may announce
// them in any order; hot-plug must still take the interface that the start-up
// scan takes, and announce the controller once.
struct SiblingCase
{
    const char* name;
    // True adds interface 1 before interface 0.
    bool higherFirst;
    int pauseMs; // message loop run between the two arrivals; 0 queues both
};

class UdevSiblingTest : public UdevHidTest, public ::testing::WithParamInterface<SiblingCase>
{
};

TEST_P(UdevSiblingTest, TheLowestInterfaceIsTakenOnceWhateverTheOrder)
{
    // Starts with no device present, so both interfaces come in through the udev monitor.
    ASSERT_TRUE(ctrl.initialize(&handler, kUpdateMode));

    auto lower = interfaceOf(0, 0);
    auto higher = interfaceOf(1, 1);
    // References, so that clearing newUsbDevice below changes the description that is really added
    // second. The USB parent is then announced with whichever interface comes first.
    auto& first = GetParam().higherFirst ? higher : lower;
    auto& second = GetParam().higherFirst ? lower : higher;
    second.newUsbDevice = false;

    const auto firstNode = add(first);
    if (GetParam().pauseMs > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(GetParam().pauseMs);
    const auto secondNode = add(second);
    const auto& lowerNode = GetParam().higherFirst ? secondNode : firstNode;

    ASSERT_TRUE(waitForEvents(1));
    // Past the time an arrival may wait for a sibling.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);

    // Exactly one event: the second interface must cause neither another announcement nor a
    // removal in a switch from one node to the other.
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(ctrl.getState(), 1);
    const auto received = sendAndReceive(bus.peerFd(lowerNode), 0xF0);
    EXPECT_EQ(received[1], 0xF0);
}

// A pause of 0 leaves both arrivals queued before the loop runs. 300 ms lets the first be handled
// alone, yet is well below the 800 ms for which a lone higher interface is held back in the test
// after this one, so the lower can still win.
INSTANTIATE_TEST_SUITE_P(Udev, UdevSiblingTest,
                         ::testing::Values(SiblingCase { "LowerAnnouncedFirst", false, 0 },
                                           SiblingCase { "HigherAnnouncedFirst", true, 0 },
                                           SiblingCase { "LowerArrivesAfterTheHigher", true, 300 },
                                           SiblingCase { "HigherArrivesAfterTheLower", false, 300 }),
                         [](const ::testing::TestParamInfo<SiblingCase>& param) {
                             // The name ends the test's full name, so a failure shows which order
                             // broke. GoogleTest accepts letters, digits and underscores here,
                             // hence no spaces in the cases.
                             return std::string(param.param.name);
                         });

TEST_F(UdevHidTest, AnInterfaceWhoseLowerSiblingNeverShowsIsTakenAfterAShortWait)
{
    ASSERT_TRUE(ctrl.initialize(&handler, kUpdateMode));

    const auto higher = interfaceOf(0, 1);
    // Taken before the device is added, so the measured time also includes the delivery of the
    // event.
    const auto start = juce::Time::getMillisecondCounter();
    const auto node = add(higher);

    ASSERT_TRUE(waitForEvents(1));
    const auto waited = juce::Time::getMillisecondCounter() - start;

    EXPECT_EQ(handler.events[0].kind, "matching");
    // The lower bound shows that interface 1 was held back for a possible interface 0, the upper
    // one that the wait ends by itself when none comes.
    EXPECT_GE(waited, 800u) << "taken before the lower interface had a chance";
    EXPECT_LE(waited, 3000u);
    EXPECT_EQ(sendAndReceive(bus.peerFd(node), 0xF1)[1], 0xF1);
}

struct RefusedCase
{
    const char* name;
    // Given to both devices of the test, the one present at start and the one that arrives later.
    int32_t product;
    int deviceType;
};

class UdevRefusedTest : public UdevHidTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(UdevRefusedTest, IsNeitherTakenAtStartNorOnArrival)
{
    auto atStart = controller("2", 0);
    atStart.product = GetParam().product;
    add(atStart);

    // Finding nothing to take is not a failure: initialize() still succeeds, and the state of 0
    // tells that no controller is held.
    ASSERT_TRUE(ctrl.initialize(&handler, GetParam().deviceType));
    EXPECT_EQ(ctrl.getState(), 0);

    // A different port and node, so this is a new arrival and not a repeat of the first device.
    auto later = controller("3", 1);
    later.product = GetParam().product;
    add(later);
    letEventsSettle();

    EXPECT_TRUE(handler.events.empty());
    EXPECT_EQ(ctrl.getState(), 0);
}

// Each case spoils one condition: the first has the wrong product with the right device type, the
// second the right product with device type 0.
INSTANTIATE_TEST_SUITE_P(Udev, UdevRefusedTest,
                         ::testing::Values(RefusedCase { "OtherProduct", kProduct + 1, kUpdateMode },
                                           RefusedCase { "DeviceTypeZero", kProduct, 0 }),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                             return std::string(param.param.name);
                         });

// The test's own thread is the message thread and runs no message loop while
// it waits: the answers must come all the same, as they must while a
// terminal or a display holds the message thread up during a transfer.
TEST_F(UdevHidTest, ReportsTravelInLockstepThroughTheNodeWhileTheMessageThreadIsBusy)
{
    const auto device = add(controller("2", 0));
    ctrl.initialize(&handler, kUpdateMode);
    const int peer = bus.peerFd(device);
    ASSERT_GE(peer, 0);

    for (uint8_t round = 0; round < 5; ++round)
    {
        const auto received = sendAndReceive(peer, static_cast<uint8_t>(0xF1 + round));
        EXPECT_EQ(received[0], 0) << "report ID";
        EXPECT_EQ(received[1], 0xF1 + round);
        EXPECT_EQ(received[64], 0x3F);

        std::array<uint8_t, kReportSize> answer {};
        answer[0] = 0xF9;
        answer[1] = round;
        ASSERT_TRUE(writeAll(peer, answer.data(), answer.size()));
        ASSERT_TRUE(handler.waitWithoutMessageLoop(round + 1u)) << "answer " << int(round) << " never came";

        EXPECT_EQ(handler.events.back().kind, "input");
        EXPECT_FALSE(handler.events.back().onMessageThread);
        std::array<unsigned char, HidCtrl::kDataSize> data {};
        EXPECT_EQ(ctrl.copyData(data.data(), data.size()), 64u);
        EXPECT_EQ(data[0], 0xF9);
        EXPECT_EQ(data[1], round);
    }
}

TEST_F(UdevHidTest, ReportsSentFromTheUpdateThreadReachTheNode)
{
    const auto device = add(controller("2", 0));
    ctrl.initialize(&handler, kUpdateMode);
    const int peer = bus.peerFd(device);

    // This thread sits in readExactly() meanwhile and runs no message loop, so the report has to
    // reach the node without the loop's help.
    std::thread updateThread([&] {
        std::array<uint8_t, kReportSize> report {};
        report[0] = 0xF2;
        EXPECT_TRUE(ctrl.setData(report.data(), kReportSize));
    });
    std::array<uint8_t, kReportSize + 1> received {};
    EXPECT_TRUE(readExactly(peer, received.data(), received.size()));
    // A thread must be joined before its object is destroyed, or the program is terminated.
    updateThread.join();

    EXPECT_EQ(received[1], 0xF2);
}

TEST_F(UdevHidTest, RemovalDuringAnExchangeEndsIt)
{
    const auto device = add(controller("2", 0));
    ctrl.initialize(&handler, kUpdateMode);
    const int peer = bus.peerFd(device);
    // Leaves the report unanswered, so the removal falls in the middle of an exchange.
    sendAndReceive(peer, 0xF3);

    bus.remove(device);
    ASSERT_TRUE(waitForEvents(1));

    EXPECT_EQ(handler.events[0].kind, "removal");
    const std::array<uint8_t, kReportSize> report { 0xF3 };
    EXPECT_FALSE(ctrl.setData(report.data(), kReportSize));
    EXPECT_EQ(ctrl.getState(), 0);
}

// A terminal pair standing in for a device node whose far end the test can
// close, as when the controller drops off the bus before udev says so.
class HangablePty
{
public:
    // O_NOCTTY keeps the pair from becoming the test process's controlling terminal.
    HangablePty()
        : m_master(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        // The path stays empty if any step fails, which the test checks before it uses the pair.
        // ptsname() returns a shared buffer, so the text is copied at once.
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slavePath = ::ptsname(m_master);
    }

    ~HangablePty() { hangUp(); }

    const std::string& slavePath() const { return m_slavePath; }

    void hangUp()
    {
        if (m_master >= 0)
            ::close(m_master);

        // Makes a second call do nothing: the destructor hangs up again after a test has already
        // done so.
        m_master = -1;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

TEST_F(UdevHidTest, AHungUpNodeCountsAsARemovalAndIsReportedOnce)
{
    const auto device = add(controller("2", 0));
    HangablePty pty;
    ASSERT_FALSE(pty.slavePath().empty());
    const auto node = bus.rootPath(device.devnode);
    ASSERT_EQ(::unlink(node.c_str()), 0);
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), node.c_str()), 0);

    ctrl.initialize(&handler, kUpdateMode);
    ASSERT_EQ(ctrl.getState(), 1);

    // No udev event comes: the hang-up alone must end the link. A transfer
    // waiting for an answer hears of it at once, on the reader, however
    // busy the message thread is; the removal follows there.
    pty.hangUp();
    ASSERT_TRUE(handler.waitForLinkLostWithoutMessageLoop());
    EXPECT_TRUE(handler.events.empty());
    ASSERT_TRUE(waitForEvents(1));
    letEventsSettle();

    EXPECT_EQ(handler.linksLost.load(), 1);
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].kind, "removal");
    EXPECT_EQ(ctrl.getState(), 0);
    const std::array<uint8_t, kReportSize> report {};
    EXPECT_FALSE(ctrl.setData(report.data(), kReportSize));
}

// Root may open any file; drop that power in this thread for the test's length.
class WithoutFileAccessOverride
{
public:
    WithoutFileAccessOverride()
    {
        ::syscall(SYS_capget, &m_header, m_saved);
        // Version 3 of the interface splits the capability bits over two structs of 32 bits each.
        // Both bits cleared here are below 32, so the second struct stays as it was.
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        // Clears the effective set alone. The permitted set keeps both capabilities, which lets
        // the destructor switch them on again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &m_header, reduced);
    }

    ~WithoutFileAccessOverride() { ::syscall(SYS_capset, &m_header, m_saved); }

private:
    // A pid of 0 means the calling thread. Other threads keep their rights, so the opens that
    // should be refused have to happen on the thread that made this object.
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
};

// What the transport tells the user while it lives.
class NoticesTold
{
public:
    NoticesTold()
    {
        setHidNoticeSink([this](const HidNotice& notice) {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_told.push_back(notice);
        });
    }
    ~NoticesTold() { setHidNoticeSink({}); }

    // The controllers that could not be opened, as "problem node" lines.
    std::vector<std::string> cannotOpen() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> lines;
        for (const HidNotice& notice : m_told)
            if (notice.kind == HidNotice::Kind::cannotOpen)
                lines.push_back(std::to_string(static_cast<int>(notice.detail.problem)) + " " + notice.detail.node);
        return lines;
    }

private:
    mutable std::mutex m_lock;
    std::vector<HidNotice> m_told;
};

std::string told(HidOpenProblem problem, const std::string& node)
{
    return std::to_string(static_cast<int>(problem)) + " " + node;
}

// The faces word it (the fix: the udev rule).
TEST_F(UdevHidTest, ANodeWithoutPermissionIsNotTakenAndTheUserIsToldWhichNode)
{
    const auto device = add(controller("2", 0));
    ASSERT_EQ(::chmod(bus.rootPath(device.devnode).c_str(), 0), 0);

    const NoticesTold notices;
    {
        WithoutFileAccessOverride noOverride;
        ctrl.initialize(&handler, kUpdateMode);
    }

    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(notices.cannotOpen(), std::vector<std::string> { told(HidOpenProblem::permissionDenied, "/dev/hidraw0") });
}

// The access rule installed while the program runs: udev re-applies its rules
// and sends "change" for the node that could not be opened.
TEST_F(UdevHidTest, AChangeAfterTheAccessRuleTakesTheNodeThatCouldNotBeOpened)
{
    const auto device = add(controller("2", 0, 0x0123));
    const auto node = bus.rootPath(device.devnode);
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);

    // Stays in force to the end, so the later open succeeds through the new file mode and not
    // through root's power.
    WithoutFileAccessOverride noOverride;
    testing::internal::CaptureStderr();
    ctrl.initialize(&handler, kUpdateMode);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ctrl.getState(), 0);

    // The mode has to change before the event goes out, or the attempt it triggers would be
    // refused again.
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    bus.change(device);
    ASSERT_TRUE(waitForEvents(1));
    letEventsSettle();

    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(handler.events[0].version, 123);
    EXPECT_EQ(sendAndReceive(bus.peerFd(device), 0xF0)[1], 0xF0);
}

TEST_F(UdevHidTest, AChangeForTheHeldNodeChangesNothing)
{
    const auto device = add(controller("2", 0));
    ctrl.initialize(&handler, kUpdateMode);
    ASSERT_EQ(ctrl.getState(), 1);
    const int peer = bus.peerFd(device);
    // Leaves a report unanswered, so the change event meets a link in the middle of an exchange.
    sendAndReceive(peer, 0xF1);

    bus.change(device);
    letEventsSettle();

    EXPECT_TRUE(handler.events.empty());
    // Any state but 0 will do: the check is that the link was not dropped.
    EXPECT_NE(ctrl.getState(), 0);
    EXPECT_EQ(sendAndReceive(peer, 0xF2)[1], 0xF2);
}

// As at start-up, a lower interface that cannot be opened gives way to the next.
TEST_F(UdevHidTest, OnArrivalALowerInterfaceThatCannotBeOpenedGivesWayToItsSibling)
{
    ASSERT_TRUE(ctrl.initialize(&handler, kUpdateMode));

    const auto higherNode = add(interfaceOf(1, 1));
    const auto lowerNode = add(interfaceOf(0, 0, false));
    ASSERT_EQ(::chmod(bus.rootPath(lowerNode.devnode).c_str(), 0), 0);

    WithoutFileAccessOverride noOverride;
    const NoticesTold notices;
    const bool announced = waitForEvents(1);
    letEventsSettle();

    ASSERT_TRUE(announced);
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(notices.cannotOpen(), std::vector<std::string> { told(HidOpenProblem::permissionDenied, lowerNode.devnode) });
    EXPECT_EQ(sendAndReceive(bus.peerFd(higherNode), 0xF0)[1], 0xF0);
}

// After the access rule, udev re-applies the rules to the nodes of a
// controller with two interfaces in any order; until the lower node's own
// change comes, it still cannot be opened and must not be given up on.
TEST_F(UdevHidTest, AfterTheAccessRuleTheLowerInterfaceIsTakenEvenWhenItsChangeComesLast)
{
    const auto lower = interfaceOf(0, 0);
    const auto higher = interfaceOf(1, 1, false);
    const auto lowerNode = add(lower);
    const auto higherNode = add(higher);
    const auto lowerPath = bus.rootPath(lowerNode.devnode);
    const auto higherPath = bus.rootPath(higherNode.devnode);
    ASSERT_EQ(::chmod(lowerPath.c_str(), 0), 0);
    ASSERT_EQ(::chmod(higherPath.c_str(), 0), 0);

    WithoutFileAccessOverride noOverride;
    testing::internal::CaptureStderr();
    ctrl.initialize(&handler, kUpdateMode);
    ASSERT_EQ(ctrl.getState(), 0);

    ASSERT_EQ(::chmod(higherPath.c_str(), 0666), 0);
    bus.change(higherNode);
    letEventsSettle();
    ASSERT_EQ(::chmod(lowerPath.c_str(), 0666), 0);
    bus.change(lowerNode);
    const bool announced = waitForEvents(1);
    letEventsSettle();

    ASSERT_TRUE(announced);
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(sendAndReceive(bus.peerFd(lowerNode), 0xF0)[1], 0xF0);
}

// Another updater: its own open of the node with the exclusive lock that
// every updater takes.
class OtherUpdater
{
public:
    // A flock() lock belongs to the open file description and not to the process, so this second
    // open within the test conflicts with the link's lock just as another program's would.
    explicit OtherUpdater(const std::string& devnode)
        : m_fd(::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
    {
        // LOCK_NB makes a held lock fail at once instead of blocking the test.
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }

    ~OtherUpdater() { quit(); }

    bool holdsTheController() const { return m_locked; }

    // Closing the only descriptor of this open also releases the lock. May be called again, as the
    // destructor does.
    void quit()
    {
        if (m_fd >= 0)
            ::close(m_fd);

        m_fd = -1;
        m_locked = false;
    }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Counts the opens of a file, as the kernel reports them. Closes are watched
// too: the kernel merges an event into an unread one just like it, so only
// alternating events count every open.
class OpenCounter
{
public:
    // Non-blocking, so the read loop in take() ends when no events are left instead of waiting for
    // the next one.
    explicit OpenCounter(const std::string& path)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE) >= 0;
    }

    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isWatching() const { return m_watching; }

    // Opens seen since the last call.
    int take()
    {
        int opens = 0;
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;

        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
        {
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Closes are in the stream just to keep opens apart, so they add nothing.
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                // Records vary in length: a fixed part, then `len` bytes of name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }

        return opens;
    }

private:
    int m_fd = -1;
    bool m_watching = false;
};


// Long enough for the transport to try the node again more than once.
constexpr int kSeveralRetriesMs = 2500;

TEST_F(UdevHidTest, ANodeLockedByAnotherUpdaterIsTakenOnceThatUpdaterLetsItGo)
{
    const auto device = add(controller("2", 0, 0x0123));
    OtherUpdater other(device.devnode);
    ASSERT_TRUE(other.holdsTheController());
    OpenCounter opens(bus.rootPath(device.devnode));
    ASSERT_TRUE(opens.isWatching());

    const NoticesTold notices;
    ctrl.initialize(&handler, kUpdateMode);
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::inUse);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(kSeveralRetriesMs);
    EXPECT_TRUE(handler.events.empty()) << "taken while another updater holds it";
    // About once a second; trying without pause would open it thousands of times.
    EXPECT_LE(opens.take(), 10);

    other.quit();
    const bool taken = waitForEvents(1);
    letEventsSettle();

    ASSERT_TRUE(taken) << "not taken once the other updater let go";
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(handler.events[0].version, 123);
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);
    // The user is told once, not at every retry, and of this reason only.
    EXPECT_EQ(notices.cannotOpen(), std::vector<std::string> { told(HidOpenProblem::inUse, device.devnode) });
    EXPECT_EQ(sendAndReceive(bus.peerFd(device), 0xF0)[1], 0xF0);

    // Held now, this updater keeps the next one out until it closes the link.
    EXPECT_FALSE(OtherUpdater(device.devnode).holdsTheController());
    ctrl.finalize();
    EXPECT_TRUE(OtherUpdater(device.devnode).holdsTheController());
}

// One updater per controller, whatever its interfaces: another updater that
// holds either node of a two-interface controller keeps this one off both,
// and once it lets go the lowest interface is taken without a re-plug.
struct HeldInterfaceCase
{
    const char* name;
    // Chooses the node the other updater locks: interface 0 when true, interface 1 when false.
    bool lowerHeld;
};

class UdevHeldInterfaceTest : public UdevHidTest, public ::testing::WithParamInterface<HeldInterfaceCase>
{
};

TEST_P(UdevHeldInterfaceTest, NoNodeOfTheControllerIsTakenUntilTheOtherUpdaterLetsGo)
{
    const auto lower = add(interfaceOf(0, 0));
    const auto higher = add(interfaceOf(1, 1, false));
    OtherUpdater other(GetParam().lowerHeld ? lower.devnode : higher.devnode);
    ASSERT_TRUE(other.holdsTheController());

    const NoticesTold notices;
    ctrl.initialize(&handler, kUpdateMode);
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::inUse);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(kSeveralRetriesMs);
    EXPECT_TRUE(handler.events.empty()) << "taken through one interface while another updater holds the other";
    EXPECT_EQ(ctrl.getState(), 0);

    other.quit();
    const bool taken = waitForEvents(1);
    letEventsSettle();

    ASSERT_TRUE(taken) << "not taken once the other updater let go";
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::none);
    EXPECT_EQ(sendAndReceive(bus.peerFd(lower), 0xF0)[1], 0xF0) << "not the lowest interface";

    // Held now, this updater keeps the next one off every node of it.
    EXPECT_FALSE(OtherUpdater(lower.devnode).holdsTheController());
    EXPECT_FALSE(OtherUpdater(higher.devnode).holdsTheController());
    ctrl.finalize();
    EXPECT_TRUE(OtherUpdater(lower.devnode).holdsTheController());
    EXPECT_TRUE(OtherUpdater(higher.devnode).holdsTheController());
}

// Holding the higher node is the harder case: the lowest interface, the one normally taken, is
// itself free.
INSTANTIATE_TEST_SUITE_P(Udev, UdevHeldInterfaceTest,
                         ::testing::Values(HeldInterfaceCase { "LowerHeld", true },
                                           HeldInterfaceCase { "HigherHeld", false }),
                         [](const auto& heldCase) { return std::string(heldCase.param.name); });

TEST_F(UdevHidTest, ANodeWhoseOpenIsRefusedAndLaterAllowedIsTakenAndTheHintPrintedOnce)
{
    const auto device = add(controller("2", 0, 0x0123));
    const auto node = bus.rootPath(device.devnode);
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);

    WithoutFileAccessOverride noOverride;
    const NoticesTold notices;
    ctrl.initialize(&handler, kUpdateMode);
    EXPECT_EQ(ctrl.getState(), 0);
    EXPECT_EQ(ctrl.getProblem(), HidOpenProblem::permissionDenied);

    juce::MessageManager::getInstance()->runDispatchLoopUntil(kSeveralRetriesMs);
    EXPECT_TRUE(handler.events.empty());

    // Access granted without a udev event, as logind does for a session
    // that becomes active.
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    const bool taken = waitForEvents(1);
    letEventsSettle();

    ASSERT_TRUE(taken) << "not taken once it could be opened";
    ASSERT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(handler.events[0].version, 123);
    EXPECT_EQ(notices.cannotOpen(), std::vector<std::string> { told(HidOpenProblem::permissionDenied, device.devnode) });
    EXPECT_EQ(sendAndReceive(bus.peerFd(device), 0xF0)[1], 0xF0);
}

TEST_F(UdevHidTest, ALockedNodeThatGoesIsForgottenAndAFreeOneIsTakenLater)
{
    const auto device = add(controller("2", 0));
    OtherUpdater other(device.devnode);
    ASSERT_TRUE(other.holdsTheController());
    testing::internal::CaptureStderr();
    ctrl.initialize(&handler, kUpdateMode);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ctrl.getProblem(), HidOpenProblem::inUse);

    bus.remove(device);
    // Waits on the problem and not on an event, because losing a node that was never taken is not
    // announced.
    ASSERT_TRUE(runMessageLoopUntil([&] { return ctrl.getProblem() == HidOpenProblem::none; }));
    letEventsSettle();
    EXPECT_TRUE(handler.events.empty()) << "nothing was held, so nothing was removed";

    // `other` still has the old node open and locked; a controller on another port with a node of
    // its own must not be affected.
    const auto next = add(controller("3", 1, 0x0124));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(kinds(handler.events), std::vector<std::string> { "matching" });
    EXPECT_EQ(ctrl.getVersion(), 124);
    EXPECT_EQ(sendAndReceive(bus.peerFd(next), 0xF0)[1], 0xF0);
}
}

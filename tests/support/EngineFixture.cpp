/*
 * Runs an update engine against a simulated controller and drives it from the message loop. The
 * controller and the engine may be made in either order, because each step tries to connect the
 * wake and it connects once both exist. Steps that drive the engine go through updater(), so an
 * engine must have been created, or announced by a face, before them.
 */
#include "EngineFixture.h"

void EngineFixture::SetUp()
{
    hid.install();
    ASSERT_TRUE(scratch.isValid());
    folder = scratch.get();
}

void EngineFixture::TearDown()
{
    engine.reset();
    m_faceEngine = nullptr;
    // A wake still queued on the message loop holds only a weak reference to this, so from here on
    // it does nothing.
    m_alive.reset();
    device.reset();
    hid.deliverAll(1000);
    hid.uninstall();
}

void EngineFixture::writeUpdateFile(const UpdBuilder& builder) { writeUpdateBytes(builder.build()); }

void EngineFixture::writeUpdateBytes(const std::vector<std::uint8_t>& bytes)
{
    // A failed assertion returns from this helper only; the calling test runs on unless it checks
    // for the failure.
    ASSERT_TRUE(folder.getChildFile(UpdateFile::kFileName).replaceWithData(bytes.data(), bytes.size()));
}

void EngineFixture::attachController(std::int32_t releaseNumber)
{
    device = std::make_unique<SimDevice>(hid, sim, 0x100, releaseNumber);
    connectZeroedWake();
}

UpdateEngine::Environment EngineFixture::engineEnvironment(UpdateEngine::TimeLimits limits)
{
    UpdateEngine::Environment environment;
    environment.updateFolder = folder;
    environment.updateFile = updateFile;
    environment.limits = limits;
    environment.requestQuit = [this] { ++quitRequests; };
    environment.startUpdateThread = startUpdateThread;
    // Unlike the hooks copied into the environment here, progressWrittenHook is looked up at each
    // call, so it may be set after the engine is made.
    environment.progressWritten = [this](double progress) {
        {
            const std::lock_guard<std::mutex> lock(m_progressMutex);
            m_progressWritten.push_back(progress);
        }
        // Called after the lock is released, so a hook may call progressWritten() without
        // deadlock.
        if (progressWrittenHook)
            progressWrittenHook(progress);
    };
    environment.readingBlock = readingBlock;
    // The test's own locks; the system's are never taken here.
    struct FixtureLocks : TransferLocks
    {
        std::function<std::shared_ptr<void>()> take;
        std::shared_ptr<void> hold(const std::string&) override { return take ? take() : nullptr; }
    };
    auto locks = std::make_shared<FixtureLocks>();
    locks->take = keepAwake;
    environment.transferLocks = std::move(locks);
    return environment;
}

void EngineFixture::createEngine(UpdateEngine::TimeLimits limits)
{
    engine = std::make_unique<UpdateEngine>(engineEnvironment(limits));
    connectZeroedWake();
}

void EngineFixture::faceCreated(UpdateEngine& faceEngine)
{
    m_faceEngine = &faceEngine;
    connectZeroedWake();
}

// The link tells the engine that a controller was found, as it does when one
// arrives, while the simulated controller stays reachable.
void EngineFixture::connectZeroedWake()
{
    if (device == nullptr || (engine == nullptr && m_faceEngine == nullptr))
        return;
    const std::weak_ptr<int> alive = m_alive;
    device->setZeroedWake([this, alive] {
        juce::MessageManager::callAsync([this, alive] {
            // The weak reference is tested first, since the members may be read only while the
            // fixture lives.
            if (alive.lock() != nullptr && (engine != nullptr || m_faceEngine != nullptr))
                updater().matchingCallBack();
        });
    });
}

std::vector<double> EngineFixture::progressWritten() const
{
    const std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_progressWritten;
}

bool EngineFixture::pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return runMessageLoopUntil(condition, timeoutMs);
}

bool EngineFixture::pumpUntilStatus(int status, int timeoutMs)
{
    return pumpUntil([this, status] { return updater().getStatus() == status; }, timeoutMs);
}

void EngineFixture::confirmLanguage() { updater().showControllerState(); }

void EngineFixture::goToReady()
{
    confirmLanguage();
    ASSERT_EQ(updater().getStatus(), UpdateEngine::UPDATER_READY);
}

void EngineFixture::start() { updater().start(); }

int EngineFixture::runTransfer()
{
    start();
    // The result of the wait is dropped: after 30000 ms the status of that moment is returned,
    // whatever the phase.
    pumpUntil([this] {
        return updater().phase() == UpdateEngine::Phase::afterTransfer;
    }, 30000);
    return updater().getStatus();
}

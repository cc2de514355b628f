#include "EngineFixture.h"

void EngineFixture::SetUp()
{
    hid.install();
    ASSERT_TRUE(scratch.isValid());
    folder = scratch.get();
}

void EngineFixture::TearDown()
{
    component.reset();
    device.reset();
    hid.deliverAll(1000);
    hid.uninstall();
}

void EngineFixture::writeUpdateFile(const UpdBuilder& builder) { writeUpdateBytes(builder.build()); }

void EngineFixture::writeUpdateBytes(const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(folder.getChildFile(UpdateFile::kFileName).replaceWithData(bytes.data(), bytes.size()));
}

void EngineFixture::attachController(std::int32_t releaseNumber)
{
    device = std::make_unique<SimDevice>(hid, sim, 0x100, releaseNumber);
    connectZeroedWake();
}

void EngineFixture::createComponent(MainComponent::TimeLimits limits)
{
    MainComponent::Environment environment;
    environment.updateFolder = folder;
    environment.updateFile = updateFile;
    environment.limits = limits;
    environment.requestQuit = [this] { ++quitRequests; };
    environment.startUpdateThread = startUpdateThread;
    environment.chooseFile = chooseFile ? chooseFile
                                        : [](const juce::String&, const juce::File&, const juce::String&,
                                             MainComponent::Environment::FileChosen) {};
    environment.progressWritten = [this](double progress) {
        {
            const std::lock_guard<std::mutex> lock(m_progressMutex);
            m_progressWritten.push_back(progress);
        }
        if (progressWrittenHook)
            progressWrittenHook(progress);
    };
    environment.readingBlock = readingBlock;
    environment.keepAwake = keepAwake ? keepAwake : [] { return std::shared_ptr<void>(); };
    component = std::make_unique<MainComponent>(std::move(environment));
    connectZeroedWake();
}

// The link tells the component that a controller was found, as it does when
// one arrives, while the simulated controller stays reachable.
void EngineFixture::connectZeroedWake()
{
    if (device == nullptr || component == nullptr)
        return;
    const juce::Component::SafePointer<MainComponent> target(component.get());
    device->setZeroedWake([target] {
        juce::MessageManager::callAsync([target] {
            if (auto* c = target.getComponent())
                c->matchingCallBack();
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
    return pumpUntil([this, status] { return component->getStatus() == status; }, timeoutMs);
}

void EngineFixture::goToReady()
{
    clickOk();
    ASSERT_EQ(component->getStatus(), MainComponent::UPDATER_READY);
}

int EngineFixture::runTransfer()
{
    clickOk();
    pumpUntil([this] {
        return ! component->isTransferRunning() && component->getStatus() >= MainComponent::UPDATER_COMPLETE;
    }, 30000);
    return component->getStatus();
}

/*
 * Builds the window on the engine's test environment, with callbacks that do nothing where a test
 * set none, and destroys it before the engine fixture is torn down.
 */
#include "WindowFixture.h"

void WindowFixture::TearDown()
{
    component.reset();
    EngineFixture::TearDown();
}

void WindowFixture::createComponent(UpdateEngine::TimeLimits limits)
{
    MainComponent::Environment environment;
    static_cast<UpdateEngine::Environment&>(environment) = engineEnvironment(limits);
    environment.chooseFile = chooseFile ? chooseFile
                                        : [](const juce::String&, const juce::File&, const juce::String&,
                                             MainComponent::Environment::FileChosen) {};
    environment.keepAbove = keepAbove ? keepAbove : [](juce::Component&, bool) {};
    // Looked up at each call, so a test can change the keys after the window exists.
    environment.isKeyHeld = [this](int key) { return keysDown.count(key) != 0; };
    environment.localSession = [this] { return localSession; };
    component = std::make_unique<MainComponent>(std::move(environment));
    faceCreated(component->getEngine());
}

#pragma once

#include "AlineButton.h"
#include "EngineFixture.h"
#include "MainComponent.h"

#include <set>

// The window with its engine on the fake HID platform, driven through its
// buttons as a user drives it.
class WindowFixture : public EngineFixture
{
protected:
    void TearDown() override;

    void createComponent(UpdateEngine::TimeLimits limits = kFastLimits);

    void clickOk() { component->buttonClicked(component->getOkButton()); }
    void clickCancel() { component->buttonClicked(component->getCancelButton()); }
    void confirmLanguage() override { clickOk(); }
    void start() override { clickOk(); }

    std::unique_ptr<MainComponent> component;
    // Replaces the file chooser; unset, a chooser opens and never answers.
    decltype(MainComponent::Environment::chooseFile) chooseFile;
    // Told when the window would be let below its chooser and put back on
    // top; unset, nothing happens (tests never reach the display).
    decltype(MainComponent::Environment::keepAbove) keepAbove;
    // The keys down on the keyboard, as the window asks for them (tests
    // never reach the display's keyboard).
    std::set<int> keysDown;
    // Where the user is, as the window asks logind (tests never ask it).
    LocalSession localSession = LocalSession::atTheMachine;
};

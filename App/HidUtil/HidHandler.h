#pragma once

// Device events travelling up the HID link: from the transport to the device
// facade, and from the facade to the update engine. Always called on the
// message thread.
class HidHandler
{
public:
    virtual void removalCallBack() = 0;
    virtual void matchingCallBack() = 0;
    virtual void inputCallBack() = 0;

protected:
    ~HidHandler() = default;
};

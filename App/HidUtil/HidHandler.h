#pragma once

// Device events travelling up the HID link: from the transport to the device
// facade, and from the facade to the update engine. Removal and matching
// come on the message thread. Input reports come on the transport's reader,
// which may be a thread of its own and never waits for the message thread,
// and so does linkLostCallBack: the held controller's node stopped
// delivering (unplugged); its removal follows on the message thread.
class HidHandler
{
public:
    virtual void removalCallBack() = 0;
    virtual void matchingCallBack() = 0;
    virtual void inputCallBack() = 0;
    virtual void linkLostCallBack() {}

protected:
    ~HidHandler() = default;
};

#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "HidHandler.h"
#include "HidOpenProblem.h"

class HidUtil;

// The device facade: what the rest of the program sees of the controller. It
// keeps the link's state, the controller's firmware version and a copy of the
// last input report, sends output reports, and passes each device event on to
// its own handler after updating itself.
//
// initialize, finalize, the getters and the removal and matching callbacks
// run on the message thread; setData and takeWaitingInput on the update
// thread; the input callbacks on the link's reader, which never waits for
// the message thread.
class HidCtrl : public HidHandler
{
public:
    static constexpr unsigned kDataSize = 256;

    HidCtrl();
    virtual ~HidCtrl();

    HidCtrl(const HidCtrl&) = delete;
    HidCtrl& operator=(const HidCtrl&) = delete;

    // Opens the link and notifies handler of later events. deviceType 1 takes
    // the controller in update mode, 0 takes nothing. A controller present now
    // is taken without a callback: read getState and getVersion. False when
    // another link is already open.
    bool initialize(HidHandler* handler, int deviceType);
    // Closes the link; no callback reaches the handler afterwards. A second
    // call does nothing.
    void finalize();

    // Sends one output report. False when no controller is held or the report
    // was not accepted.
    bool setData(const unsigned char* data, unsigned length);

    // 0: no controller; 1: controller held; 2: held and written to since.
    int getState() const { return m_state.load(); }
    // The controller's firmware version (123 is 1.23); 0 without one.
    int getVersion() const { return m_version; }
    // Delivers now, on the calling thread, input reports that have arrived
    // and not been delivered yet.
    void takeWaitingInput();

    // The last input report; getLength bytes of it are valid. For the thread
    // the input callbacks come on; copyData from any thread.
    const unsigned char* getData() const { return m_data.data(); }
    int getLength() const { return static_cast<int>(m_length); }
    // Copies at most capacity bytes of the last input report; how many.
    unsigned copyData(unsigned char* destination, unsigned capacity) const;
    // Why no controller is held although one in update mode is present:
    // permissionDenied (the user may not open its node: the udev rule is
    // missing), inUse (another updater holds it) or cannotOpen; none while
    // one is held, when none is present, and when the link is closed. Such
    // a controller is tried again about once a second and announced through
    // matchingCallBack once it opens.
    HidOpenProblem getProblem() const;
    HidOpenDetail getProblemDetail() const;

    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;
    void linkLostCallBack() override;

private:
    // Keeps a copy of the link's last input report: the whole copy
    // replaced, or only the report's own length of it.
    void keepInput(bool whole);
    bool deviceMatching();
    int deviceVersion();
    unsigned deviceInput(unsigned char* destination, unsigned capacity);
    bool deviceOutput(const unsigned char* data, unsigned length);
    void reset();

    HidHandler* m_handler = nullptr;
    std::unique_ptr<HidUtil> m_hidUtil;
    // Written by setData on the update thread and by the callbacks on the
    // message thread.
    std::atomic<int> m_state { 0 };
    int m_version = 0;
    // The last input report, written on the reader and when a controller
    // is taken.
    mutable std::mutex m_dataLock;
    std::array<unsigned char, kDataSize> m_data {};
    unsigned m_length = 0;
};

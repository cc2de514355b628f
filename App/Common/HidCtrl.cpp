/*
 * Stands between the HID link in HidUtil and a HidHandler, keeping a copy of the latest input
 * report that can be read under a lock. The state is 0 with no controller, 1 once one matches and
 * 2 once data has been sent to it. The link's callbacks bring this object up to date first and
 * then tell the handler, so the handler finds the new state when it is called.
 */
#include "HidCtrl.h"

#include <algorithm>
#include <cstring>

#include "HidUtil.h"

HidCtrl::HidCtrl() = default;

HidCtrl::~HidCtrl()
{
    finalize();
}

void HidCtrl::reset()
{
    m_state = 0;
    m_version = 0;
    const std::lock_guard<std::mutex> lock(m_dataLock);
    m_data.fill(0);
    m_length = 0;
}

// The device is read into scratch before the lock is taken, so readers of the copy don't wait for
// it. With whole set, the zeros after a short report are copied too. Otherwise a 3-byte report
// after an 8-byte one replaces bytes 0 to 2 and leaves the rest, but m_length becomes 3, so
// copyData hands out only those.
void HidCtrl::keepInput(bool whole)
{
    std::array<unsigned char, kDataSize> scratch {};
    const auto n = deviceInput(scratch.data(), kDataSize);
    const std::lock_guard<std::mutex> lock(m_dataLock);
    std::memcpy(m_data.data(), scratch.data(), whole ? kDataSize : n);
    m_length = n;
}

// Handler and cleared state are in place before the link starts, as its callbacks use both. True
// means that the link works, not that a controller is connected; m_state tells that.
bool HidCtrl::initialize(HidHandler* handler, int deviceType)
{
    finalize();

    m_handler = handler;
    m_hidUtil = std::make_unique<HidUtil>();
    reset();

    if (!m_hidUtil->initialize(this, deviceType))
    {
        finalize();
        return false;
    }

    m_state = deviceMatching() ? 1 : 0;

    if (m_state == 1)
    {
        m_version = deviceVersion();
        keepInput(true);
    }

    return true;
}

// Can be called repeatedly. The state and the last report stay as they are until the next reset.
void HidCtrl::finalize()
{
    // The link's reader stops first: until then it may tell the handler.
    if (m_hidUtil != nullptr)
    {
        m_hidUtil->finalize();
        m_hidUtil.reset();
    }

    m_handler = nullptr;
}

void HidCtrl::takeWaitingInput()
{
    if (m_hidUtil != nullptr)
        m_hidUtil->takeWaitingInput();
}

unsigned HidCtrl::copyData(unsigned char* destination, unsigned capacity) const
{
    if (destination == nullptr)
        return 0;
    const std::lock_guard<std::mutex> lock(m_dataLock);
    const unsigned n = std::min(capacity, m_length);
    std::memcpy(destination, m_data.data(), n);
    return n;
}

bool HidCtrl::setData(const unsigned char* data, unsigned length)
{
    // Move to 2 only from a held state: a removal that lands between the test
    // and the write must leave the state at 0.
    int state = m_state.load();

    do
    {
        // A failed exchange loads the current value into state, so this test runs again on it. If
        // a removal turns 1 into 0 after the load, the exchange fails, state becomes 0 and nothing
        // is sent.
        if (state == 0)
            return false;
    } while (!m_state.compare_exchange_weak(state, 2));

    return deviceOutput(data, length);
}

void HidCtrl::removalCallBack()
{
    reset();

    if (m_handler != nullptr)
        m_handler->removalCallBack();
}

void HidCtrl::matchingCallBack()
{
    m_state = 1;
    m_version = deviceVersion();
    keepInput(true);

    if (m_handler != nullptr)
        m_handler->matchingCallBack();
}

void HidCtrl::inputCallBack()
{
    // A report replaces only its own length of the copy.
    keepInput(false);

    if (m_handler != nullptr)
        m_handler->inputCallBack();
}

// Only passes the news on: state, version and report copy are left unchanged.
void HidCtrl::linkLostCallBack()
{
    if (m_handler != nullptr)
        m_handler->linkLostCallBack();
}

HidOpenProblem HidCtrl::getProblem() const
{
    return m_hidUtil != nullptr ? m_hidUtil->getProblem() : HidOpenProblem::none;
}

HidOpenDetail HidCtrl::getProblemDetail() const
{
    return m_hidUtil != nullptr ? m_hidUtil->getProblemDetail() : HidOpenDetail {};
}

bool HidCtrl::deviceMatching()
{
    return m_hidUtil != nullptr && m_hidUtil->deviceMatching();
}

int HidCtrl::deviceVersion()
{
    return m_hidUtil != nullptr ? m_hidUtil->deviceVersion() : 0;
}

unsigned HidCtrl::deviceInput(unsigned char* destination, unsigned capacity)
{
    if (destination == nullptr || capacity == 0)
        return 0;

    // Clearing the whole buffer first leaves zeros after a short report, which keepInput relies on
    // when it copies everything.
    std::memset(destination, 0, capacity);
    return m_hidUtil != nullptr ? m_hidUtil->deviceInput(destination, capacity) : 0;
}

bool HidCtrl::deviceOutput(const unsigned char* data, unsigned length)
{
    return m_hidUtil != nullptr && m_hidUtil->deviceOutput(data, length);
}

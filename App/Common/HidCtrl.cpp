#include "HidCtrl.h"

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
    m_data.fill(0);
    m_length = 0;
}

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
        m_length = deviceInput(m_data.data(), kDataSize);
    }

    return true;
}

void HidCtrl::finalize()
{
    m_handler = nullptr;

    if (m_hidUtil != nullptr)
    {
        m_hidUtil->finalize();
        m_hidUtil.reset();
    }
}

bool HidCtrl::setData(const unsigned char* data, unsigned length)
{
    // Move to 2 only from a held state: a removal that lands between the test
    // and the write must leave the state at 0.
    int state = m_state.load();

    do
    {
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
    m_length = deviceInput(m_data.data(), kDataSize);

    if (m_handler != nullptr)
        m_handler->matchingCallBack();
}

void HidCtrl::inputCallBack()
{
    std::array<unsigned char, kDataSize> scratch {};
    const auto n = deviceInput(scratch.data(), kDataSize);

    std::memcpy(m_data.data(), scratch.data(), n);
    m_length = n;

    if (m_handler != nullptr)
        m_handler->inputCallBack();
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

    std::memset(destination, 0, capacity);
    return m_hidUtil != nullptr ? m_hidUtil->deviceInput(destination, capacity) : 0;
}

bool HidCtrl::deviceOutput(const unsigned char* data, unsigned length)
{
    return m_hidUtil != nullptr && m_hidUtil->deviceOutput(data, length);
}

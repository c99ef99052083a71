/*
 * Turns readable file descriptors into calls on the thread that built the object: one pumps the
 * apartment's messages, the other reports a request to end. The constructor enters the apartment
 * and the destructor leaves it, so both must run on the same thread.
 */
#include "host/CQuorHostPump.h"

#include <QSocketNotifier>

#include "platform/HostProcess.h"
#include "platform/MessageWindow.h"
#include "platform/com/ComActivation.h"

namespace quor::host {

CQuorHostPump::CQuorHostPump()
{
    m_entered = com::Succeeded(com::EnterApartment());
    // Without a usable fd no notifier is made and Ok() is false, yet m_entered still makes the
    // destructor leave the apartment.
    const int fd = m_entered ? com::ApartmentFd() : -1;
    if (fd >= 0) {
        m_apartment = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_apartment, &QSocketNotifier::activated, this, &CQuorHostPump::Pump);
    }
}

CQuorHostPump::~CQuorHostPump()
{
    if (m_entered)
        com::LeaveApartment();
}

void CQuorHostPump::Pump()
{
    platform::DispatchPending();
}

bool CQuorHostPump::WatchTermination(std::function<void()> onTerminate)
{
    const int fd = platform::TerminationRequestFd();
    if (fd < 0)
        return false;
    m_onTerminate = std::move(onTerminate);
    m_termination = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_termination, &QSocketNotifier::activated, this, &CQuorHostPump::Terminate);
    return true;
}

void CQuorHostPump::Terminate()
{
    platform::ClearTerminationRequest();
    if (m_onTerminate) {
        // Moved out before it runs, so a further request finds no callback.
        auto run = std::move(m_onTerminate);
        m_onTerminate = nullptr;
        run();
    }
}

}  // namespace quor::host

#pragma once
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace quor::host {

// Joins the COM thread's apartment to the Qt event loop of the same thread:
// the apartment's window queue is pumped whenever its fd is readable, so the
// component's events arrive between Qt's own. Optionally also watches the
// process's termination request (SIGTERM, SIGINT) and runs a callback once.
class CQuorHostPump final : public QObject {
    Q_OBJECT
public:
    // Enters the calling thread's apartment; Ok() is false when it cannot.
    CQuorHostPump();
    ~CQuorHostPump() override;

    bool Ok() const { return m_apartment != nullptr; }
    // onTerminate runs on this thread when the process is asked to end.
    bool WatchTermination(std::function<void()> onTerminate);

private:
    void Pump();
    void Terminate();

    QSocketNotifier* m_apartment = nullptr;
    QSocketNotifier* m_termination = nullptr;
    std::function<void()> m_onTerminate;
    bool m_entered = false;
};

}  // namespace quor::host

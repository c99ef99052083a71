#pragma once
#include <vector>

#include "runtime/CQuorThreadNodeUI.h"

class CSysWinHTTP;

// The closed requests of one framework thread, waiting to be freed. A
// request is freed on the second sweep after it was parked, so between one
// and two sweep periods after its close; the HTTPS client may still report
// on a request for a moment after the close, and its last delivery is
// usually the one that closed it. The thread deletes this storage when it
// ends, and every parked request with it.
class CThreadStorageMainURL : public CQuorThreadStorageUI, public CQuorThreadTimerNodeUI {
public:
    static constexpr unsigned kSweepMs = 60000;

    // The calling thread's storage, made and registered (with its periodic
    // sweep) on first use; null on a thread that is not a framework thread
    // and once the thread has deleted its storage on the way out.
    static CThreadStorageMainURL* Attach();
    // The calling thread's storage when it has one.
    static CThreadStorageMainURL* Current();

    ~CThreadStorageMainURL() override;

    // Takes the closed request.
    void Park(CSysWinHTTP* request);
    int GetParkedCount() const { return static_cast<int>(m_parked.size()); }

    // The sweep: marks what is new, frees what was marked before.
    void OnTimer() override;

private:
    CThreadStorageMainURL() = default;

    struct Parked {
        CSysWinHTTP* request;
        bool marked;
    };
    std::vector<Parked> m_parked;
};

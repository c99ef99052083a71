#pragma once
#include "runtime/CQuorList.h"
#include "runtime/CQuorThreadNodeUI.h"

namespace QuorOpenHtml {

class CSessionHtml;

// The retired realtime calls of one thread: closed by their peers, still
// finishing their requests. Each sweep marks what it finds unmarked and
// destroys what is marked; a call whose hang-up was answered is marked
// already. So a retired call goes on the second sweep after it was retired,
// or on the first once hung up. The thread deletes this storage when it
// ends, and every call on it.
class CQuorHtmlThreadStorageOpenAI : public CQuorThreadStorageUI, public CQuorThreadTimerNodeUI {
public:
    static constexpr unsigned kSweepMs = 30000;

    // The calling framework thread's storage, made on first use with its
    // sweep timer of periodMs; null on another thread or once the thread has
    // deleted its storage on the way out.
    static CQuorHtmlThreadStorageOpenAI* Attach(unsigned periodMs = kSweepMs);
    static CQuorHtmlThreadStorageOpenAI* Current();

    ~CQuorHtmlThreadStorageOpenAI() override;

    // Takes the call; the most recently retired first.
    void Retire(CSessionHtml* session);
    std::int64_t GetRetiredCount() const { return m_retired.GetCount(); }
    bool IsRetired(const CSessionHtml* session) const { return m_retired.Contains(const_cast<CSessionHtml*>(session)); }

    void OnTimer() override;

private:
    CQuorHtmlThreadStorageOpenAI() = default;

    CQuorList<CSessionHtml*> m_retired;
};

}  // namespace QuorOpenHtml

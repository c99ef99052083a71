#pragma once
#include <memory>

#include "runtime/CQuorCriticalSection.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorThreadNodeUI.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

// What a worker thread could not hand back: up to four owned objects.
struct CQuorSocketDestroyMsgData {
    std::unique_ptr<CMsgSIP> message;
    std::unique_ptr<char[]> text;
    std::unique_ptr<CPeerAddrSIP> peer;
    std::unique_ptr<CQuorRunnableNodeUI> payload;
};

// The deferred-free list of the SIP transport. A worker thread whose post back
// to the server thread failed parks what it held here, so nothing leaks; the
// list is emptied when its timer fires on the thread that armed it and when
// it is destroyed. Add and FreeAll are safe from any thread.
class CQuorSocketDestroyMsgList : public CQuorThreadTimerNodeUI {
public:
    static constexpr unsigned kFreePeriodMs = 600000;

    CQuorSocketDestroyMsgList() = default;
    ~CQuorSocketDestroyMsgList() override;

    // Takes ownership of every non-null argument.
    void Add(CMsgSIP* message, char* text, CPeerAddrSIP* peer, CQuorRunnableNodeUI* payload);
    void FreeAll();
    int GetCount() const;

    void OnTimer() override { FreeAll(); }

private:
    CQuorList<CQuorSocketDestroyMsgData*> m_items;
    mutable CQuorCriticalSection m_lock;
};

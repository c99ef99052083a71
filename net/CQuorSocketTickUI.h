#pragma once
#include <cstdint>

#include "platform/MessageWindow.h"
#include "runtime/CQuorHash.h"

class CQuorSocketTickHandleUI;

// The socket tick: one message-only window of the process whose timer visits
// every registered outgoing connection, so that connections which carried
// nothing for two visits are closed. It lives on the thread that created it
// (the SIP server thread), exists while at least one connection is
// registered, and is used only on that thread.
class CQuorSocketTickUI {
public:
    static constexpr std::uint32_t kTimerId = 32869;
    static constexpr std::uint32_t kDefaultPeriodMs = 900000;

    virtual ~CQuorSocketTickUI();
    CQuorSocketTickUI(const CQuorSocketTickUI&) = delete;
    CQuorSocketTickUI& operator=(const CQuorSocketTickUI&) = delete;

    // Makes the tick when there is none, then enters client (again). False,
    // after the client's error hook got 269, when the window cannot be made;
    // the client then goes without idle retirement.
    static bool RegisterTick(CQuorSocketTickHandleUI* client);
    // Takes client out; the last one out ends the tick (after a visit under way).
    static void LeaveTick(CQuorSocketTickHandleUI* client);

    // The tick of the process, null while there is none.
    static CQuorSocketTickUI* GetTick();
    std::uint32_t GetClientCount() const { return m_nodes.GetCount(); }
    bool IsRegistered(const CQuorSocketTickHandleUI* client) const;
    quor::platform::WindowHandle GetWindow() const { return m_window; }
    // Visits every client now, as the timer does.
    void VisitAll();

    // Tests shorten the period; it applies to ticks made afterwards.
    static void SetPeriodForTest(std::uint32_t ms);

private:
    CQuorSocketTickUI();
    static std::intptr_t WindowProc(void* user, const quor::platform::WindowMessage& message);
    static void Destroy();

    CQuorHash<std::uint64_t, CQuorSocketTickHandleUI*> m_nodes{16};
    quor::platform::WindowHandle m_window = quor::platform::kNoWindow;
    bool m_visiting = false;
};

// A client of the socket tick: a base part of every outgoing connection.
// Destroying it takes it out of the tick.
class CQuorSocketTickHandleUI {
public:
    CQuorSocketTickHandleUI() = default;
    virtual ~CQuorSocketTickHandleUI();
    CQuorSocketTickHandleUI(const CQuorSocketTickHandleUI&) = delete;
    CQuorSocketTickHandleUI& operator=(const CQuorSocketTickHandleUI&) = delete;

    // Each visit of the tick; the client may leave the tick inside, but must
    // not be deleted there.
    virtual void OnTick() {}
    // The tick could not be made (269); nothing is reported.
    virtual void OnTickError(int code) { (void)code; }
};

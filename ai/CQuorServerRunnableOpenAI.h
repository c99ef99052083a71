#pragma once
#include <cstdint>
#include <memory>

#include "ai/CQuorEventOpenAI.h"
#include "ai/CQuorServerLibOpenAI.h"
#include "runtime/CQuorRunnableEventUILib.h"

namespace QuorServerOpenAI {

// The event pump of one AI engine: posters on the AI thread and the AI media
// threads hand it event records, and the thread that created its window
// turns each into one call of the owner. Records of one poster arrive in the
// order they were posted.
//
// Every poster reaches the pump of its own engine (through its peer or the
// engine), never a process-wide one, so two engines in one process keep their
// events apart and none can post to a pump that has gone.
class CQuorServerRunnableOpenAI : public CQuorRunnableEventUILib {
public:
    explicit CQuorServerRunnableOpenAI(CQuorServerLibOpenAI* owner = nullptr) : m_owner(owner) {}
    // Delivers what is still queued when called on the window's thread.
    ~CQuorServerRunnableOpenAI() override;

    // Before Create, or on the window's thread.
    void SetOwner(CQuorServerLibOpenAI* owner) { m_owner = owner; }
    CQuorServerLibOpenAI* GetOwner() const { return m_owner; }

    // --- from any thread; false when there is no window (before Create,
    // after Destroy), and the record is freed: the event is lost.
    bool PostRecord(int code, std::unique_ptr<CQuorEventOpenAI> record);
    // A record with only the session id set (102, 103, 105, 106, 111 without a name...).
    bool PostSessionEvent(int code, std::uint64_t sessionId);
    bool PostCallFailed(std::uint64_t sessionId, const char16_t* reason);   // 104
    bool PostError(std::uint64_t sessionId, const char16_t* message);       // 108

    // --- on the window's thread
    // Dispatches the record and frees it; object is unused.
    void RunEvent(int code, std::intptr_t record, void* object);
    // One owner call per code 101 to 115; other codes are ignored.
    void DispatchEvent(int code, const CQuorEventOpenAI& record);

protected:
    void OnEvent(int id, std::intptr_t param, void* object) override { RunEvent(id, param, object); }
    // Code 101: the parameter lists become two null-terminated arrays of
    // copies, freed once the owner has returned.
    virtual void OnFunctionCall(const CQuorEventOpenAI& record);

private:
    CQuorServerLibOpenAI* m_owner;
};

}  // namespace QuorServerOpenAI

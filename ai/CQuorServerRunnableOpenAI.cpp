/*
 * Carries event records from the posting threads to the owner's callbacks. PostSessionEvent,
 * PostCallFailed and PostError each build a heap record and give it to PostRecord, which sends its
 * address through the base class's PostEvent as an integer. On the window's thread OnEvent leads
 * to RunEvent, which takes the address back into a unique_ptr, and DispatchEvent picks the owner
 * call by code. A record thus has one holder at a time: the poster, the queue, then RunEvent.
 */
#include "ai/CQuorServerRunnableOpenAI.h"

#include <vector>

namespace QuorServerOpenAI {

CQuorServerRunnableOpenAI::~CQuorServerRunnableOpenAI()
{
    // The base would drop the records without freeing them; on the window's
    // thread they are delivered here, while this part still exists.
    Destroy();
}

bool CQuorServerRunnableOpenAI::PostRecord(int code, std::unique_ptr<CQuorEventOpenAI> record)
{
    if (!record)
        return false;
    // The unique_ptr keeps the record until PostEvent has accepted it, so a refused post frees it
    // on return.
    if (!PostEvent(code, reinterpret_cast<std::intptr_t>(record.get()), nullptr))
        return false;
    // The window's thread may already have freed the record by now. release() only forgets the
    // pointer, so nothing may read the record after a successful post.
    record.release();   // the window owns it now
    return true;
}

bool CQuorServerRunnableOpenAI::PostSessionEvent(int code, std::uint64_t sessionId)
{
    return PostRecord(code, std::make_unique<CQuorEventOpenAI>(sessionId));
}

bool CQuorServerRunnableOpenAI::PostCallFailed(std::uint64_t sessionId, const char16_t* reason)
{
    auto record = std::make_unique<CQuorEventOpenAI>(sessionId);
    record->text = reason;
    return PostRecord(CQuorEventOpenAI::kSendFailed, std::move(record));
}

bool CQuorServerRunnableOpenAI::PostError(std::uint64_t sessionId, const char16_t* message)
{
    auto record = std::make_unique<CQuorEventOpenAI>(sessionId);
    record->text = message;
    return PostRecord(CQuorEventOpenAI::kError, std::move(record));
}

void CQuorServerRunnableOpenAI::RunEvent(int code, std::intptr_t record, void* object)
{
    (void)object;
    // Taken back before anything else, so the record is freed even when DispatchEvent finds no
    // owner or ignores the code.
    std::unique_ptr<CQuorEventOpenAI> owned(reinterpret_cast<CQuorEventOpenAI*>(record));
    if (owned)
        DispatchEvent(code, *owned);
}

// RunEvent frees r after this returns, so a pointer into its members is good only during the
// owner's call.
void CQuorServerRunnableOpenAI::DispatchEvent(int code, const CQuorEventOpenAI& r)
{
    CQuorServerLibOpenAI* o = m_owner;
    if (!o)
        return;
    switch (code) {
    case CQuorEventOpenAI::kFunctionCall:
        // The one code that goes through a virtual method, so a derived class can change how the
        // lists are handed over.
        OnFunctionCall(r);
        break;
    case CQuorEventOpenAI::kSendProgress:
        o->SendStatusProgress(r.sessionId);
        break;
    case CQuorEventOpenAI::kSendRinging:
        o->SendStatusRinging(r.sessionId);
        break;
    case CQuorEventOpenAI::kSendFailed:
        o->SendStatusFailed(r.sessionId, r.text);
        break;
    case CQuorEventOpenAI::kAcceptCall:
        o->AcceptCallSession(r.sessionId);
        break;
    case CQuorEventOpenAI::kSessionUpdated:
        o->SessionUpdatedOpenAI(r.sessionId);
        break;
    case CQuorEventOpenAI::kStatus:
        o->StatusOpenAI(r.sessionId, r.statusId, r.statusText);
        break;
    case CQuorEventOpenAI::kError:
        o->ErrorOpenAI(r.sessionId, r.text);
        break;
    case CQuorEventOpenAI::kUsage:
        o->ResponseDoneUsageOpenAI(r.sessionId, r.totalTokens, r.inputTokens, r.outputTokens);
        break;
    case CQuorEventOpenAI::kSearchStarted:
        o->VectorSearchStartedOpenAI(r.sessionId, r.name, r.text);
        break;
    case CQuorEventOpenAI::kSearchTrying:
        o->VectorSearchTryingOpenAI(r.sessionId, r.name);
        break;
    case CQuorEventOpenAI::kSearchSuccess:
        o->VectorSearchSuccessOpenAI(r.sessionId, r.name, r.text);
        break;
    case CQuorEventOpenAI::kSearchFailed:
        o->VectorSearchFailedOpenAI(r.sessionId, r.name, r.text);
        break;
    case CQuorEventOpenAI::kOutputTranscript:
        o->AudioOutputTranscriptOpenAI(r.sessionId, r.transcript);
        break;
    case CQuorEventOpenAI::kInputTranscript:
        o->AudioInputTranscriptOpenAI(r.sessionId, r.transcript);
        break;
    default:
        break;
    }
}

namespace {

// A null-terminated array of copies of the list's texts.
class TextArray {
public:
    explicit TextArray(const CQuorStringListW& list)
    {
        m_copies.reserve(static_cast<std::size_t>(list.GetCount()));
        for (const CQuorStringW& s : list) {
            const int n = s.GetLength();
            // One element more than the length, for the terminator: a text of 3 characters gets 4
            // elements, with copy[3] set to 0.
            auto copy = std::make_unique<char16_t[]>(static_cast<std::size_t>(n) + 1);
            for (int i = 0; i < n; ++i)
                copy[i] = s.GetBuffer()[i];
            copy[n] = 0;
            // This points at the heap array itself, so it stays valid when the unique_ptr moves
            // into m_copies or that vector grows. It must be read before the move, which empties
            // copy.
            m_pointers.push_back(copy.get());
            m_copies.push_back(std::move(copy));
        }
        // An empty list still yields an array of one null, so a reader looking for the end stops
        // at once.
        m_pointers.push_back(nullptr);
    }
    const char16_t* const* Get() const { return m_pointers.data(); }

private:
    std::vector<std::unique_ptr<char16_t[]>> m_copies;
    std::vector<const char16_t*> m_pointers;
};

}  // namespace

void CQuorServerRunnableOpenAI::OnFunctionCall(const CQuorEventOpenAI& r)
{
    if (!m_owner)
        return;
    // Names and values are matched by position, so whoever fills the record must add to both lists
    // in step.
    const TextArray names(r.paramNames);
    const TextArray values(r.paramValues);
    m_owner->FunctionCallOpenAI(r.sessionId, r.name, r.callId, names.Get(), values.Get());
}

}  // namespace QuorServerOpenAI

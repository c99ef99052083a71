/*
 * Carries operations from the calling thread to the server thread and events back to the library
 * object. One table generates both halves of each operation: the proxy runs the matching Do
 * operation through Call and narrows its integer result, and the Do operation calls the API
 * object. The API object is made, used and freed on the server thread only. Events take the
 * opposite way and end in m_target, with hold failures sorted by status code on the way.
 */
#include "sip/server/CQuorServerMainSIP.h"

#include "sip/server/CMainServerApiSIP.h"
#include "sip/server/CQuorServerLibSIP.h"

using QuorThreadCall::Call;
using QuorServerOperationsSIP::Failure;

// Used alone, this constructor starts no thread, so m_api stays null and a Do operation called
// directly returns its failure value.
CQuorServerMainSIP::CQuorServerMainSIP(CQuorServerLibSIP* target, NoThread) : m_target(target)
{
    // Attached before the server exists, so no event can be posted before
    // the receiving thread is known.
    StartEvents();
}

CQuorServerMainSIP::CQuorServerMainSIP(CQuorServerLibSIP* target) : CQuorServerMainSIP(target, NoThread{})
{
    // Started in this body and not in a base constructor, because the start hook calls the virtual
    // DoCreateServerApi, whose override can be reached only once construction has come to this
    // class.
    StartThreadEx(kThreadName, kStackSize, true);
}

CQuorServerMainSIP::~CQuorServerMainSIP()
{
    StopEvents();
    // The thread must end here, while m_api and the DoDestroyServerApi override still exist; by
    // the time a base destructor runs, both are gone.
    StopThread();
}

void CQuorServerMainSIP::DoCreateServerApi()
{
    m_api = std::make_unique<CMainServerApiSIP>(this);
}

void CQuorServerMainSIP::DoDestroyServerApi()
{
    m_api.reset();
}

// --- the callers' side: a frame on the stack, one synchronous job, the
// result narrowed to the operation's kind

namespace {

// Turns the integer a job leaves behind into the operation's own type. A bool looks at the low
// byte only, so 0x101 is true and 0x100 is false. An id keeps the low 32 bits, so -1 and
// 0xFFFFFFFF both come out as 0xFFFFFFFF.
template <class R>
R Narrow(std::intptr_t result)
{
    if constexpr (std::is_same_v<R, bool>)
        return (result & 0xFF) != 0;
    else if constexpr (std::is_same_v<R, std::uint32_t>)
        return static_cast<std::uint32_t>(result);
    else if constexpr (std::is_same_v<R, int>)
        return static_cast<int>(result);
    else if constexpr (std::is_same_v<R, CQuorString>)
        return QuorThreadCall::TakeText(result);
    else
        (void)result;
}

// The result a call starts with, which stands if the Do operation never runs. Operations that
// yield an unsigned id begin at 0xFFFFFFFF, the -1 callers test for; the others begin at 0, which
// Narrow reads as false for a bool.
template <class R>
std::intptr_t Initial()
{
    if constexpr (std::is_same_v<R, std::uint32_t>)
        return static_cast<std::intptr_t>(0xFFFFFFFFu);
    else
        return 0;
}

}  // namespace

// Proxy and Do operation come from the same row, so their signatures cannot drift apart. No comma
// is written after Initial<R>(), so QUOR_SIP_TAIL has to bring it along with the arguments.
#define QUOR_SIP_DEFINE_PROXY(name, kind, queue, caller, api, params, args)                                            \
    QUOR_SIP_RESULT(kind) CQuorServerMainSIP::name params                                                              \
    {                                                                                                                  \
        using R = QUOR_SIP_RESULT(kind);                                                                               \
        return Narrow<R>(Call<&CQuorServerMainSIP::Do##name>::Run(*this, this, QUOR_SIP_DIRECT(queue),                 \
                                                                  Initial<R>() QUOR_SIP_TAIL args));                   \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_PROXY)
#undef QUOR_SIP_DEFINE_PROXY

// --- the server thread's side

#define QUOR_SIP_DEFINE_DO(name, kind, queue, caller, api, params, args)                                               \
    QUOR_SIP_RESULT(kind) CQuorServerMainSIP::Do##name params                                                          \
    {                                                                                                                  \
        if (!m_api)                                                                                                    \
            return Failure<QUOR_SIP_RESULT(kind)>();                                                                   \
        return m_api->name args;                                                                                       \
    }
QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DEFINE_DO)
#undef QUOR_SIP_DEFINE_DO

// --- events, on the receiving thread

// Every event but the hold failures goes to the library operation of the
// same name.
#define QUOR_SIP_FORWARD_Pass(name, params, args)                                                                    \
    void CQuorServerMainSIP::On##name params                                                                          \
    {                                                                                                                  \
        if (m_target)                                                                                                  \
            m_target->On##name args;                                                                                   \
    }
#define QUOR_SIP_FORWARD_Hand(name, params, args)
#define QUOR_SIP_FORWARD_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                        \
    QUOR_SIP_FORWARD_##lib(name, params, args)
QUOR_SIP_SERVER_EVENTS(QUOR_SIP_FORWARD_EVENT)
#undef QUOR_SIP_FORWARD_EVENT
#undef QUOR_SIP_FORWARD_Hand
#undef QUOR_SIP_FORWARD_Pass

// The poster carries a hold failure and its time-out as one event; the
// library tells them apart by name.
void CQuorServerMainSIP::OnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    // The two hold failures are the Hand rows, for which the forwarding macro expands to nothing,
    // so they are defined by hand here.
    if (!m_target)
        return;
    // -1 cannot be a real SIP status, as those run from 100 to 699. A 486 therefore goes to
    // OnHoldCallFailed, and -1 to OnHoldCallTimeout.
    if (statusCode == -1)
        m_target->OnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnHoldCallFailed(callId, statusCode, reasonPhrase);
}

void CQuorServerMainSIP::OnUnHoldCallFailed(std::uint32_t callId, int statusCode, const char* reasonPhrase)
{
    if (!m_target)
        return;
    // Only exactly -1 is a time-out; 0 or another negative value is passed on as an ordinary
    // failure.
    if (statusCode == -1)
        m_target->OnUnHoldCallTimeout(callId, statusCode, reasonPhrase);
    else
        m_target->OnUnHoldCallFailed(callId, statusCode, reasonPhrase);
}

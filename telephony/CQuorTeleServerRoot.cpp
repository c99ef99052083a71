#include "telephony/CQuorTeleServerRoot.h"

#include "telephony/CQuorServerExLibSIP.h"
#include "telephony/CQuorServerExSIP.h"

namespace {

// Each thread that builds server objects has its own engine and with it its
// own SIP server, so two layers in one process never share sessions. A
// plain pointer: the engine goes with the last server object, never at
// thread exit, where the order against other thread-locals is not ours.
thread_local CQuorServerExSIP* t_engine = nullptr;
thread_local CQuorTeleServerRoot::EngineFactory t_factory = nullptr;

std::unique_ptr<CQuorServerExSIP> MakeEngine()
{
    if (t_factory)
        return t_factory();
    return CQuorServerExLibSIP::Create();
}

}  // namespace

CQuorTeleServerRoot::CQuorTeleServerRoot()
{
    if (!t_engine)
        t_engine = MakeEngine().release();
}

CQuorTeleServerRoot::~CQuorTeleServerRoot()
{
    if (!t_engine)
        return;
    t_engine->ClearServerObject(this);
    if (t_engine->CountServerObjects() == 0) {
        // Moved out first: the engine's destructor stops the SIP server
        // thread, and nothing may find a half-destroyed engine meanwhile.
        CQuorServerExSIP* engine = t_engine;
        t_engine = nullptr;
        delete engine;
    }
}

bool CQuorTeleServerRoot::RegisterServerObject(CQuorTeleServerRoot* object, std::int32_t slot)
{
    return t_engine && t_engine->SetServerObject(slot, object);
}

CQuorServerExSIP* CQuorTeleServerRoot::GetEngine()
{
    return t_engine;
}

CQuorTeleServerRoot::EngineFactory CQuorTeleServerRoot::SetEngineFactory(EngineFactory factory)
{
    EngineFactory previous = t_factory;
    t_factory = factory;
    return previous;
}

namespace QuorTeleFlatSIP {

#define QUOR_TELE_DEFINE_FLAT(name, result, params, args)                              \
    result name params                                                                 \
    {                                                                                  \
        if (CQuorServerExSIP* engine = t_engine)                                 \
            return engine->name args;                                                  \
        return QuorServerExOperationsSIP::Failure<result>();                           \
    }
QUOR_TELE_ENGINE_OPERATIONS(QUOR_TELE_DEFINE_FLAT)
#undef QUOR_TELE_DEFINE_FLAT

bool RegisterServerObject(CQuorTeleServerRoot* object, std::int32_t slot)
{
    return CQuorTeleServerRoot::RegisterServerObject(object, slot);
}

std::int32_t GetEngineLastError()
{
    return t_engine ? t_engine->GetLastError() : 0;
}

}  // namespace QuorTeleFlatSIP

#pragma once
#include "com/CQuorServerLib.h"

namespace quor::com {

class CServerLibLumo;

// The facade with its event operations implemented: each converts its
// arguments to Automation values and fires the event of the same name to
// every sink connected to the owning COM object.
//
// UTF-8 texts become BSTRs over their whole length (null: empty); wide texts
// are copied as they are (null: a null BSTR); re-encoded texts go through
// UTF-8 and back, so that what UTF-8 cannot carry (a lone surrogate) arrives
// replaced; a list becomes a SAFEARRAY of BSTR from index 0 (a null list: an
// empty array, a null entry: an empty string). What is made for one event is
// freed once every sink has returned.
//
// While it delivers an event the object holds a reference to its owner: a
// sink may release the object or call UnInitialize from its handler, and the
// firing still ends on live memory. COM thread only.
class CQuorServerExLib : public QuorServerCOM::CQuorServerLib {
public:
    CQuorServerExLib() = default;
    explicit CQuorServerExLib(WithoutEngine tag) : CQuorServerLib(tag) {}
    explicit CQuorServerExLib(const std::function<std::unique_ptr<ISIPLayerExRequests>()>& sipLayer)
        : CQuorServerLib(sipLayer)
    {
    }

    // Set by the owner when it constructs its member; null: events are
    // converted and dropped.
    void SetOwner(CServerLibLumo* owner) noexcept { m_owner = owner; }

    // A sink is connected to the owner's event point.
    bool HasEventListener() override;

#define QUOR_EXLIB_EVENT_DECLARE(dispid, name, ...) \
    void name(QUOR_PP_MAP(QUOR_FACADE_PARAM, QUOR_PP_COMMA, __VA_ARGS__)) override;
    QUOR_LUMO_EVENTS(QUOR_EXLIB_EVENT_DECLARE)
#undef QUOR_EXLIB_EVENT_DECLARE

private:
    CServerLibLumo* m_owner = nullptr;
};

}  // namespace quor::com

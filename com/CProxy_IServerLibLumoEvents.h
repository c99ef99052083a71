#pragma once
#include "com/IServerLibLumo.h"
#include "platform/com/ComObject.h"

namespace quor::com {

// The connection point of _IServerLibLumoEvents with one fire operation per
// event, expanded from the table. A fire operation takes the Automation
// values (borrowed: each sink gets copies of its own), calls every sink's
// Invoke with the event's DISPID and the arguments last first, and returns
// the last Invoke's result. Used on the object's apartment thread only.
class CProxy_IServerLibLumoEvents {
public:
    explicit CProxy_IServerLibLumoEvents(IConnectionPointContainer* container) noexcept
        : m_point(container, DIID__IServerLibLumoEvents)
    {
    }

    CComConnectionPoint& ConnectionPoint() noexcept { return m_point; }

#define QUOR_LUMO_FIRE_DECLARE(dispid, name, ...) \
    HRESULT Fire_##name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) noexcept;
    QUOR_LUMO_EVENTS(QUOR_LUMO_FIRE_DECLARE)
#undef QUOR_LUMO_FIRE_DECLARE

private:
    CComConnectionPoint m_point;
};

}  // namespace quor::com

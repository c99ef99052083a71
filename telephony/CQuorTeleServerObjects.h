#pragma once

// The server-wide telephony objects of a SIP-layer thread: network and media
// settings, lines, registrar users, diagnostic logging, application timers
// and stand-alone NOTIFY. Each registers itself in its engine slot when it is
// built (making the thread's engine when it is the first server object) and
// leaves it when it goes. Their operations forward to the thread's engine and
// return its result; a failure leaves the engine's error number in the
// object's own last error, which the SIP layer reads after a failed request.
// The SIP-layer adapters derive them and implement the events they pass up.
// SIP-layer thread only; nothing here is locked.

#include "telephony/CQuorTeleLastError.h"
#include "telephony/CQuorTeleMainSIP.h"
#include "telephony/CQuorTeleLineSIP.h"
#include "telephony/CQuorTeleRegisterSIP.h"
#include "telephony/CQuorTeleDiagnosticLog.h"
#include "telephony/CQuorTeleTick.h"
#include "telephony/CQuorTeleNotifySIP.h"

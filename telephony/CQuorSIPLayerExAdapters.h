#pragma once

// The sixteen adapters of the SIP layer: each is one telephony object of the
// layer below (a server object or a call-session part, which registers
// itself at its fixed place when built), passes the events that matter up to
// the layer's main object, and offers the few request operations its base
// does not have itself. Everything else of a base is used as it stands.
//
// SIP-layer thread only. The main object sets the back pointer right after
// building an adapter; until then, and for the events the adapter does not
// pass up, nothing leaves the adapter.

#include "telephony/CQuorMainSIP.h"
#include "telephony/CQuorLineSIP.h"
#include "telephony/CQuorChatSIP.h"
#include "telephony/CQuorRegisterSIP.h"
#include "telephony/CQuorDiagnosticLog.h"
#include "telephony/CQuorTick.h"
#include "telephony/CQuorNotifySIP.h"
#include "telephony/CQuorCallSIP.h"
#include "telephony/CQuorDigitDTMF.h"
#include "telephony/CQuorHoldCall.h"
#include "telephony/CQuorDialTone.h"
#include "telephony/CQuorTransferCall.h"
#include "telephony/CQuorCallMain.h"
#include "telephony/CQuorPlayCall.h"
#include "telephony/CQuorRecordCall.h"
#include "telephony/CQuorServerREC.h"

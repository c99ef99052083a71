#pragma once

// The call-session parts: the work on call sessions divided by feature. Each
// part offers its feature's operations to its SIP-layer adapter, carries
// them out through the thread's call-session manager, and passes the
// manager's session events of its feature up through outgoing operations
// (named Evt...) that the adapter implements. A failing operation returns
// false, -1 or an empty text and leaves its error number in the part's last
// error: the manager's, or the part's own where said.
//
// SIP-layer thread only; nothing here is locked. The manager raises the
// events with no lock held, and a part may call the manager inside them.

#include "telephony/CQuorTeleCallSessionPart.h"
#include "telephony/CQuorTeleCallSIP.h"
#include "telephony/CQuorTeleCallMain.h"
#include "telephony/CQuorTelePlayCall.h"
#include "telephony/CQuorTeleRecordCall.h"
#include "telephony/CQuorTeleServerREC.h"
#include "telephony/CQuorTeleDialTone.h"
#include "telephony/CQuorTeleHoldCall.h"
#include "telephony/CQuorTeleTransferCall.h"

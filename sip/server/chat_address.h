#pragma once
#include <cstdint>

#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"

class CLineSIP;
class CLineTableSIP;
class CUserPool;

// How chat messages and presence subscriptions address a request of their
// own: through a configured line or to a registered user, with the
// credentials that line or user answers challenges with. The error numbers
// are those both report to the host.
namespace chataddr {

constexpr int kErrorUnknownUser = 224;
constexpr int kErrorUnknownLine = 226;
constexpr int kErrorBuild = 229;
constexpr int kErrorNotRegistered = 233;

// Through line lineId, from callerUser to targetUser (null for none): the
// line, or null with error 226 (no such line) or 229 (the line cannot
// address it).
CLineSIP* ThroughLine(CLineTableSIP& lines, std::uint32_t lineId, const char* callerUser, const char* targetUser,
                      CMsgSIP& request, CQuorString& login, CQuorString& password, int& error);

// To the registered user userName, from callerUser to targetUser: false with
// error 224 (no such user), 233 (not registered) or 229.
bool ToUser(CUserPool& users, const char* userName, const char* callerUser, const char* targetUser,
            CMsgSIP& request, CQuorString& login, CQuorString& password, int& error);

}  // namespace chataddr

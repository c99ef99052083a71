/*
 * Finds the line or user a request goes out by and has it fill in the request, the login and the
 * password. The checks run in a fixed order: the line or user must exist, and a user must be
 * registered, before AddressRequest is called, so those earlier failures leave the request
 * untouched. error is written only on failure, so look at the returned value first.
 */
#include "sip/server/chat_address.h"

#include "sip/server/CLineSIP.h"
#include "sip/server/CUserPool.h"
#include "sip/server/CUserSIP.h"

namespace chataddr {

CLineSIP* ThroughLine(CLineTableSIP& lines, std::uint32_t lineId, const char* callerUser, const char* targetUser,
                      CMsgSIP& request, CQuorString& login, CQuorString& password, int& error)
{
    CLineSIP* line = lines.Find(lineId);
    if (!line) {
        error = kErrorUnknownLine;
        return nullptr;
    }
    // A null caller or target is passed on as an empty text.
    if (!line->AddressRequest(request, "", callerUser ? callerUser : "", "", targetUser ? targetUser : "", "", login,
                              password)) {
        error = kErrorBuild;
        return nullptr;
    }
    return line;
}

bool ToUser(CUserPool& users, const char* userName, const char* callerUser, const char* targetUser,
            CMsgSIP& request, CQuorString& login, CQuorString& password, int& error)
{
    CUserSIP* user = users.FindUser(userName ? userName : "");
    if (!user) {
        error = kErrorUnknownUser;
        return false;
    }
    if (!user->IsRegistered()) {
        error = kErrorNotRegistered;
        return false;
    }
    if (!user->AddressRequest(request, "", callerUser ? callerUser : "", "", targetUser ? targetUser : "", "", login,
                              password)) {
        error = kErrorBuild;
        return false;
    }
    return true;
}

}  // namespace chataddr

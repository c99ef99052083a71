#pragma once
// A telephony engine that records every operation the layer asks of it and
// answers from a small script, so the call-session manager and the server
// objects are tested without a SIP server. Generated from the engine's
// operation table, so it offers exactly the operations the product has.
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "telephony/CQuorServerExSIP.h"

namespace quor_test {

#define QUOR_TEST_TAIL(...) __VA_OPT__(, ) __VA_ARGS__

class RecordingEngineBase : public CQuorServerExSIP {
public:
    // Every call, in order, as "Name(arg,arg,...)".
    std::vector<std::string> calls;
    // Operation name to the error number it fails with.
    std::map<std::string, std::int32_t> failures;

#define QUOR_TEST_RECORD_OP(name, result, params, args) \
    result name params override { return Call<result>(#name QUOR_TEST_TAIL args); }
    QUOR_TELE_ENGINE_OPERATIONS(QUOR_TEST_RECORD_OP)
#undef QUOR_TEST_RECORD_OP

    // The id the next dial or load hands out.
    std::uint32_t nextId = 1000;

    void Fail(const std::string& name, std::int32_t code) { failures[name] = code; }
    void Succeed(const std::string& name) { failures.erase(name); }
    // Calls whose text begins with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

protected:
    // The answer of a call that did not fail.
    virtual bool BoolAnswer(const std::string&) { return true; }
    virtual std::uint32_t IdAnswer(const std::string&) { return nextId++; }
    virtual std::int32_t NumberAnswer(const std::string&) { return 0; }
    virtual CQuorString TextAnswer(const std::string& name) { return CQuorString(name.c_str()); }

private:
    static void Put(std::ostringstream& o, const char* v) { o << (v ? v : "(null)"); }
    static void Put(std::ostringstream& o, const CQuorString& v) { o << v.GetBuffer(); }
    static void Put(std::ostringstream& o, bool v) { o << (v ? "true" : "false"); }
    static void Put(std::ostringstream& o, const CQuorByteBuffer& v) { o << "bytes:" << v.GetLength(); }
    static void Put(std::ostringstream& o, std::int32_t v) { o << v; }
    static void Put(std::ostringstream& o, std::uint32_t v) { o << static_cast<std::int32_t>(v); }

    template <class R, class... A>
    R Call(const char* name, A&&... a)
    {
        std::ostringstream text;
        text << name << '(';
        int n = 0;
        ((text << (n++ ? "," : ""), Put(text, a)), ...);
        text << ')';
        calls.push_back(text.str());
        auto failure = failures.find(name);
        if (failure != failures.end()) {
            m_lastError = failure->second;
            return QuorServerExOperationsSIP::Failure<R>();
        }
        if constexpr (std::is_same_v<R, bool>)
            return BoolAnswer(name);
        else if constexpr (std::is_same_v<R, std::uint32_t>)
            return IdAnswer(name);
        else if constexpr (std::is_same_v<R, std::int32_t>)
            return NumberAnswer(name);
        else if constexpr (std::is_same_v<R, CQuorString>)
            return TextAnswer(name);
        else
            return;
    }
};

// The few engine actions the manager relies on: dialled legs get call
// information (outgoing), accepted legs are marked connected, closed ones
// not, and a status response may end the call.
class RecordingEngine : public RecordingEngineBase {
public:
    bool statusEndsCall = false;

    std::uint32_t DialCallLine(const char* lineName, const char* callerName, const char* callerId,
                               const char* codecList, const char* dialNo, std::uint32_t timeout) override
    {
        const std::uint32_t id =
            RecordingEngineBase::DialCallLine(lineName, callerName, callerId, codecList, dialNo, timeout);
        if (id != 0xFFFFFFFFu)
            CallInfo().SetCallInfo(id, "", "", "", dialNo, "", codecList, false);
        return id;
    }
    std::uint32_t DialCallUser(const char* userName, const char* text1, const char* text2, const char* text3,
                               const char* text4, const char* text5, const char* codecList, const char* dialNo,
                               std::uint32_t timeout) override
    {
        const std::uint32_t id = RecordingEngineBase::DialCallUser(userName, text1, text2, text3, text4, text5,
                                                                   codecList, dialNo, timeout);
        if (id != 0xFFFFFFFFu)
            CallInfo().SetCallInfo(id, text3, text4, text5, userName, "", codecList, false);
        return id;
    }
    bool AcceptCall(std::uint32_t callId, std::uint32_t timeout, const char* pipeName) override
    {
        const bool ok = RecordingEngineBase::AcceptCall(callId, timeout, pipeName);
        if (ok)
            CallInfo().SetConnected(callId, true);
        return ok;
    }
    bool AcceptCall(std::uint32_t callId, const char* codecList, std::uint32_t timeout,
                    const char* pipeName) override
    {
        const bool ok = RecordingEngineBase::AcceptCall(callId, codecList, timeout, pipeName);
        if (ok)
            CallInfo().SetConnected(callId, true);
        return ok;
    }
    bool CloseCall(std::uint32_t callId) override
    {
        const bool ok = RecordingEngineBase::CloseCall(callId);
        CallInfo().SetConnected(callId, false);
        if (ok)
            closed.push_back(callId);
        return ok;
    }
    bool SendStatusResponse(std::uint32_t callId, std::int32_t statusCode, const char* reasonPhrase,
                            const char* contactURI, bool& ended) override
    {
        const bool ok = RecordingEngineBase::SendStatusResponse(callId, statusCode, reasonPhrase, contactURI, ended);
        ended = ok && statusEndsCall;
        return ok;
    }

    // Calls closed through CloseCall whose OnCallClosed the "server" still owes.
    std::vector<std::uint32_t> closed;

    // An incoming leg as the real engine records it before slot 6 hears it.
    void AddIncoming(std::uint32_t callId)
    {
        CallInfo().SetCallInfo(callId, "Caller", "caller-id", "peer", "dial", "", "32", true);
    }

protected:
    CQuorString TextAnswer(const std::string& name) override
    {
        return CQuorString((name + ":list").c_str());
    }
};

}  // namespace quor_test

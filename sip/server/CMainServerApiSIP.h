#pragma once
#include <cstdint>
#include <memory>

#include "runtime/CQuorHash.h"
#include "sip/server/IServerEventSIP.h"
#include "sip/server/QuorServerOperationsSIP.h"

class CMainServerSIP;
class CQuorServerEventSIP;

// The SIP server's API object, on the SIP server thread. Downward it guards
// every server operation (the server must have been started; some
// arguments are checked first) and leaves a failed check's error number in
// the server's last error. Upward it is the server's event target: it hands
// every report to the event poster, after dropping the call events of legs
// whose ids the layer above does not know (legs it dialled, incoming calls
// it was told about). Everything here runs on the server thread, unlocked.
class CMainServerApiSIP final : public IServerEventSIP {
public:
    static constexpr int kKnownIdBuckets = 8192;
    static constexpr int kMaxUserName = 1024;
    static constexpr int kErrorNotStarted = 212;   // "Failed to initialize QuorVoIP Library"
    static constexpr int kErrorLoginLength = 225;  // "Login length is incorrect"
    static constexpr int kErrorDtmfType = 235;     // "Invalid DTMF type"
    static constexpr int kErrorDtmfDigit = 240;    // "Invalid digit for DTMF"
    static constexpr int kErrorBadValue = 247;     // "One of the provided parameter(s) value is not correct"
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;
    static constexpr int kMaxDigit = 16;
    // The DTMF types the server sends; -1 is taken as RFC 2833.
    static constexpr int kDtmfRfc2833 = 0;
    static constexpr int kDtmfInBand = 1;
    // RespondChatMessage kinds and SendChatMessage routes.
    static constexpr int kChatAcceptWithLogin = 100;
    static constexpr int kChatAccept = 101;
    static constexpr int kChatReject = 102;
    static constexpr int kRouteUser = 1;
    static constexpr int kRouteLine = 2;

    // Makes the server, which so belongs to the calling (server) thread.
    // poster: where the events go; not owned.
    explicit CMainServerApiSIP(CQuorServerEventSIP* poster);
    // Deletes the server, then the set of known call ids.
    ~CMainServerApiSIP();
    CMainServerApiSIP(const CMainServerApiSIP&) = delete;
    CMainServerApiSIP& operator=(const CMainServerApiSIP&) = delete;

#define QUOR_SIP_DECLARE_API(name, kind, queue, caller, api, params, args) QUOR_SIP_RESULT(kind) name params;
    QUOR_SIP_SERVER_OPERATIONS(QUOR_SIP_DECLARE_API)
#undef QUOR_SIP_DECLARE_API

    CMainServerSIP& GetServer() { return *m_server; }
    bool IsStarted() const { return m_started; }
    bool IsKnownCall(std::uint32_t callId) const { return m_known.Contains(callId); }

    // --- the server's reports (IServerEventSIP), on the server thread: the
    // rows of the event table the API object hands on, then the Other rows.
#define QUOR_SIP_API_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                            \
    QUOR_SIP_TARGET_HAS(api, void On##name params override;)
    QUOR_SIP_SERVER_EVENTS(QUOR_SIP_API_EVENT)
#undef QUOR_SIP_API_EVENT
    IServerEventPosterSIP* GetEventPoster() override { return &m_direct; }
    // kind 102 text, 100 isComposing active, 101 idle; sourceType 1 user, 2
    // line; anything else posts nothing.
    void OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                               const char* userName, const char* firstText, const char* toUser, const char* fromUri,
                               const char* toUri, const char* body, const char* fromIP, int fromPort) override;
    void OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                    const char* userName, const char* text1, const char* text2, const char* text3,
                                    const char* text4, const char* fromIP, int fromPort) override;
    void OnRegisterUser(const char* userName, const char* domain, const char* userAgent, const char* fromIP,
                        int fromPort, std::uint64_t regId) override;
    void OnRegisterUserSuccess(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId) override;
    void OnRegisterUserFailed(const char* userName, const char* fromIP, int fromPort, std::uint64_t regId,
                              int flag) override;

private:
    // The reports the server core posts past the call-id filter go straight
    // to the poster.
    class DirectPoster : public IServerEventPosterSIP {
    public:
        explicit DirectPoster(CQuorServerEventSIP* poster) : m_poster(poster) {}
#define QUOR_SIP_DIRECT_EVENT(name, channel, form, node, lib, params, args, fields, api, slot)                         \
    QUOR_SIP_POSTER_HAS(api, void On##name params override;)
        QUOR_SIP_SERVER_EVENTS(QUOR_SIP_DIRECT_EVENT)
#undef QUOR_SIP_DIRECT_EVENT

    private:
        CQuorServerEventSIP* m_poster;
    };

    // The started test of every guarded operation: false with 212.
    bool CheckStarted();
    void Fail(int code);
    bool FailWith(int code);
    // A user name the registrar could never hold (checked before the
    // started test).
    static bool IsTooLong(const char* userName);
    void Stop();
    void AddKnown(std::uint32_t callId);
    void RemoveKnown(std::uint32_t callId) { m_known.RemoveKey(callId); }

    CQuorServerEventSIP* m_poster;
    DirectPoster m_direct;
    std::unique_ptr<CMainServerSIP> m_server;
    bool m_started = false;
    // A set: the value is always -1.
    CQuorHash<std::uint32_t, std::int32_t> m_known{kKnownIdBuckets};
};

#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"
#include "telephony/CQuorTeleServerRoot.h"

class CQuorTeleChatSIP;
struct CSIPLayerExRequestData;

// A chat message the application must answer or has sent: an incoming
// MESSAGE under its incoming id, and once it is sent (its own, or the
// forward of an incoming one) also under the id of the MESSAGE that
// carried it.
struct CQuorTeleChatMsg {
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

    bool text = true;                            // clear for a typing notice
    std::uint32_t appId = kNoId;                 // the id the application sees
    std::uint32_t incomingId = kNoId;
    std::uint32_t outgoingId = kNoId;
    CQuorString msgFrom, msgTo, msgText;
    std::int32_t peerKind = -1;                  // of the sender: 0 user, 1 line; -1 sent by the application
    CQuorString peerName;
    bool typingActive = false;
    CQuorTeleChatSIP* chat = nullptr;
};

// Telephony server object of slot 2: chat (MESSAGE with a text or a typing
// notice) and presence subscriptions. Keeps every chat message object in a
// table of its own; an object outlives its answer until the COM thread has
// handled the events posted before it (the release travels as a deferred
// callback). A forward links the incoming message to the one that carries
// it on, so its sender hears the forward's outcome.
//
// SIP-layer thread only: operations, events and the deferred releases.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class CQuorTeleChatSIP : public CQuorTeleServerRoot {
public:
    static constexpr std::uint32_t kBuckets = 2048;
    static constexpr std::int32_t kErrorNoId = 253;        // "Provided unique-Id or value does not exist"
    static constexpr std::int32_t kErrorBadValue = 247;    // "One of the provided parameter(s) value is not correct"

    // Takes slot 2 of the thread's engine.
    CQuorTeleChatSIP();
    // Frees every object still held; releases still on their way find none.
    ~CQuorTeleChatSIP() override;

    // Accept, or forward to another peer when peerKind is not -1 and
    // toPeerName is given; the sender of a forward is answered with its
    // outcome. 253 for an unknown id, 247 for a forward that cannot be sent;
    // a plain accept gives the engine's result.
    bool AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t peerKind, const char* toPeerName);
    // A status of 400-699 with a reason answers as given; without them
    // 480 "Temporarily Unavailable". The engine's result; an unknown id is
    // false with the last error left alone.
    bool RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase);
    // A new message or typing notice to a line (1) or a registered user
    // (0): its id, or -1 with 247.
    std::uint32_t SendChatMessageText(bool text, bool typingActive, const char* msgFrom, const char* msgTo,
                                      const char* msgText, std::int32_t peerKind, const char* toPeerName);
    // Peer kind 0 a registered user, 1 a line; another kind is -1 (false)
    // with 247. Otherwise the engine's result and error.
    std::uint32_t SendReqSubscribe(const char* textUser, const char* textLine, std::int32_t peerKind,
                                   const char* peerName);
    bool ReSendReqSubscribe(std::uint32_t subscribeId, const char* textUser, const char* textLine,
                            std::int32_t peerKind, const char* peerName);
    bool RemoveSubscribe(std::uint32_t subscribeId);
    std::int32_t GetLastError() const { return m_lastError; }

    // --- events of the engine
    void OnChatMessageTextLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom,
                               const char* msgTo, const char* msgText, const char* fromIP, int fromPort) override;
    void OnChatMessageTextUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom,
                               const char* msgTo, const char* msgText, const char* fromIP, int fromPort) override;
    // Nobody above answers a typing notice: it is answered 202 here, after
    // the event, and released.
    void OnChatTypingLine(std::uint32_t chatMsgId, const char* lineName, const char* msgFrom, const char* msgTo,
                          bool active, const char* fromIP, int fromPort) override;
    void OnChatTypingUser(std::uint32_t chatMsgId, const char* userName, const char* msgFrom, const char* msgTo,
                          bool active, const char* fromIP, int fromPort) override;
    // The first two of the four texts are the From and To users. The
    // subscription request above carries no expiry: answering it needs none
    // (the answer repeats the SUBSCRIBE's Expires), and a relay asks the
    // target for the subscriber's own.
    void OnSubscribeRequestLine(std::uint32_t subscribeId, const char* lineName, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnSubscribeRequestUser(std::uint32_t subscribeId, const char* userName, int expiry, const char* text1,
                                const char* text2, const char* text3, const char* text4, const char* fromIP,
                                int fromPort) override;
    void OnChatMessageSuccess(std::uint32_t chatMsgId) override;
    void OnChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) override;
    void OnChatMessageTimeout(std::uint32_t chatMsgId) override;

    // --- outgoing, implemented by the SIP-layer adapter
    virtual void EvtChatMessageText(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo,
                                    const char* msgText, std::int32_t peerKind, const char* peerName,
                                    const char* fromIP, int fromPort) {}
    virtual void EvtChatTyping(std::uint32_t chatMsgId, const char* msgFrom, const char* msgTo, bool active,
                               std::int32_t peerKind, const char* peerName, const char* fromIP, int fromPort) {}
    virtual void EvtSubscribeRequest(std::uint32_t subscribeId, const char* msgFrom, const char* msgTo,
                                     std::int32_t peerKind, const char* peerName, const char* fromIP,
                                     int fromPort) {}
    virtual void EvtChatMessageSuccess(std::uint32_t chatMsgId) {}
    virtual void EvtChatMessageFailed(std::uint32_t chatMsgId, int statusCode, const char* reasonPhrase) {}
    virtual void EvtChatMessageTimeout(std::uint32_t chatMsgId) {}

    // --- the table, for tests
    CQuorTeleChatMsg* Find(std::uint32_t id) const { return m_table.Lookup(id); }
    std::uint32_t GetEntryCount() const { return m_table.GetCount(); }
    // The deferred release: the object of appId leaves the table under both
    // its ids and is freed; an id no longer present does nothing.
    void Release(std::uint32_t appId);

protected:
    // Schedules the release behind the events posted so far: a deferred
    // callback of the SIP layer. Without a running layer it runs at once.
    virtual void ScheduleRelease(std::uint32_t appId);

private:
    void Incoming(bool text, std::uint32_t chatMsgId, std::int32_t peerKind, const char* peerName,
                  const char* msgFrom, const char* msgTo, const char* msgText, bool active, const char* fromIP,
                  int fromPort);
    // Sends the object's message to the peer; on success it is entered under
    // the outgoing id.
    bool Send(CQuorTeleChatMsg& msg, std::int32_t peerKind, const char* peerName);
    CQuorTeleChatMsg* Outgoing(std::uint32_t chatMsgId) const;
    void Clear();
    bool Fail(std::int32_t code)
    {
        m_lastError = code;
        return false;
    }

    static void ReleaseCallback(std::intptr_t value, void* data, CSIPLayerExRequestData* record,
                                void* result);

    CQuorHash<std::uint32_t, CQuorTeleChatMsg*> m_table;
    std::int32_t m_lastError = 0;
    // Tells a release meant for this object from one for a chat object that
    // lived on the thread before it.
    std::uint64_t m_generation;
};
#pragma GCC diagnostic pop

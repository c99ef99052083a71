// An event target that records the chat and presence events with the
// others, in the same list: "chat <id> <kind> <source> <line> <user> <from>
// <to> <body>", "subscribe <id> <source> <line> <user> <from user> <to user>
// <from uri> <to uri>", and the outcome events by name without "On" and
// their arguments, separated by spaces.
#pragma once

#include <string>

#include "sip/server/IServerEventSIP.h"
#include "tests/sip/server/ServerTestSupport.h"

namespace servertest {

// Turns each chat, typing and subscribe callback into one line of text and hands it to the
// inherited Record, so a test can compare whole strings and see the order of chat events among the
// others. The class keeps no state of its own. Texts are joined to std::string with +, so every
// text that is recorded must be non-null; an empty one leaves its separating space behind.
class ChatTarget : public RecordingTarget {
public:

    void OnChatMessageIncoming(std::uint32_t id, int kind, int sourceType, std::uint32_t lineId,
                               const char* userName, const char* firstText, const char* toUser, const char* fromUri,
                               const char* toUri, const char* body, const char* fromIP, int fromPort) override
    {
        (void)fromUri, (void)toUri, (void)fromIP, (void)fromPort;
        // The URIs and the sender's address are left out of the line, so a test cannot check them
        // here. The cast makes an id of 0xFFFFFFFF read as -1. The body comes last, so spaces in
        // it cannot be mistaken for a field break.
        Record("chat " + std::to_string(id) + " " + std::to_string(kind) + " " + std::to_string(sourceType) + " " +
               std::to_string(static_cast<int>(lineId)) + " " + userName + " " + firstText + " " + toUser + " " +
               body);
    }
    void OnSubscribeRequestIncoming(std::uint32_t id, int sourceType, int expiry, std::uint32_t lineId,
                                    const char* userName, const char* text1, const char* text2, const char* text3,
                                    const char* text4, const char* fromIP, int fromPort) override
    {
        (void)fromIP, (void)fromPort;
        // Unlike a chat line, this one keeps all four texts, in parameter order. The expiry is
        // moved from third parameter to the end and labelled, as in "expiry 3600".
        Record("subscribe " + std::to_string(id) + " " + std::to_string(sourceType) + " " +
               std::to_string(static_cast<int>(lineId)) + " " + userName + " " + text1 + " " + text2 + " " + text3 +
               " " + text4 + " expiry " + std::to_string(expiry));
    }

    void OnChatMessageSuccess(std::uint32_t id, const char* text) override
    {
        Record("ChatMessageSuccess " + std::to_string(id) + " " + text);
    }
    void OnChatMessageTimeout(std::uint32_t id, const char* text) override
    {
        Record("ChatMessageTimeout " + std::to_string(id) + " " + text);
    }
    void OnChatMessageFailed(std::uint32_t id, int status, const char* reason, const char* text) override
    {
        // A reason may itself hold spaces, so " | " marks where it ends and the message text
        // begins: "ChatMessageFailed 7 404 Not Found | hi".
        Record("ChatMessageFailed " + std::to_string(id) + " " + std::to_string(status) + " " + reason + " | " + text);
    }
    void OnChatMessageTrying(std::uint32_t id, int status, const char* reason, const char* text) override
    {
        Record("ChatMessageTrying " + std::to_string(id) + " " + std::to_string(status) + " " + reason + " | " + text);
    }
    void OnChatTypingSuccess(std::uint32_t id, bool active) override
    {
        // std::to_string promotes the bool to int, so expected strings need 1 or 0, not true or
        // false.
        Record("ChatTypingSuccess " + std::to_string(id) + " " + std::to_string(active));
    }
    void OnChatTypingTimeout(std::uint32_t id, bool active) override
    {
        Record("ChatTypingTimeout " + std::to_string(id) + " " + std::to_string(active));
    }
    void OnChatTypingTrying(std::uint32_t id, bool active, int status, const char* reason) override
    {
        Record("ChatTypingTrying " + std::to_string(id) + " " + std::to_string(active) + " " +
               std::to_string(status) + " " + reason);
    }
    void OnChatTypingFailed(std::uint32_t id, bool active, int status, const char* reason) override
    {
        // The reason closes the line, so it needs no " | " after it.
        Record("ChatTypingFailed " + std::to_string(id) + " " + std::to_string(active) + " " +
               std::to_string(status) + " " + reason);
    }
    void OnSubscribeSuccess(std::uint32_t id) override { Record("SubscribeSuccess " + std::to_string(id)); }
    void OnSubscribeFailed(std::uint32_t id, int status, const char* reason) override
    {
        Record("SubscribeFailed " + std::to_string(id) + " " + std::to_string(status) + " " + reason);
    }
};

}  // namespace servertest

#pragma once
#include "net/CQuorHtmlLib.h"
#include "runtime/CQuorString.h"

namespace QuorOpenHtml {

// One HTTPS request to the AI service's REST interface: a POST to the
// service's endpoint (the deployment's setting, with its trust file) with
// the bearer key of the call. It reads the outcome the same way for every
// request: a failed status, a broken connection, or a body holding an
// "error" object is a failure; any other body is a success. The text after
// the last '/' of a Location header is kept as the call id.
//
// On the framework thread that opened the request; callbacks come there.
class CQuorHtmlExLib : public CQuorHtmlLib {
public:
    static constexpr const char* kUserAgent = "OpenAI SDP Sender/2.0";

    // Opens a POST to path with the key's Authorization header. False, with
    // the request closed, when the key holds a control character (it would
    // end the header line), or when the request cannot be opened.
    bool OpenRequest(const char* serviceKey, const char* path, CQuorHtmlNode* node);
    const CQuorString& GetCallId() const { return m_callId; }

    // A key goes into a header line as it stands: no CR, LF or other control
    // character, and no DEL.
    static bool IsKeyUsable(const char* key);

protected:
    void OnRequestSent(int tag, CQuorHtmlNode* node) override;
    void OnResponseBody(int tag, const char16_t* body, CQuorHtmlNode* node) override;
    void OnResponseLocation(int tag, const char* location, CQuorHtmlNode* node) override;
    void OnRequestFailed(int tag, int status, const char* text, CQuorHtmlNode* node) override;

    virtual void OnLocation(int tag, const char* text);
    // "Failed Http Status [<text> : <status>]", type "Failed Http Status",
    // code the status, no param.
    virtual void OnHttpStatusFailed(int tag, int status, const char* statusText, CQuorHtmlNode* node);

    // What the requests built on this one implement; empty here. The owner
    // may close or delete this object inside.
    virtual void OnSent(CQuorHtmlNode* node) { (void)node; }
    virtual void OnSuccess(const char16_t* body, CQuorHtmlNode* node) { (void)body, (void)node; }
    virtual void OnFailure(const char* message, const char* type, const char* code, const char* param,
                           CQuorHtmlNode* node)
    {
        (void)message, (void)type, (void)code, (void)param, (void)node;
    }

private:
    CQuorString m_callId;
};

}  // namespace QuorOpenHtml

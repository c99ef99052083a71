#pragma once
#include "ai/CQuorHtmlExLib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"

namespace QuorOpenHtml {

// What a session request pair reports to its front; the front may close the
// pair inside (it is then retired, not deleted).
class ISessionHtml {
public:
    virtual ~ISessionHtml() = default;
    virtual void OnSessionSent() = 0;
    virtual void OnSessionAnswer(const char* answer) = 0;
    virtual void OnSessionFailed(const char* message, const char* type, const char* code, const char* param) = 0;
};

// One realtime call at the service: the create-call request and, once the
// call ends, its hang-up request. The pair outlives its front: a front that
// closes while the create-call request is in flight leaves the pair to hang
// the call up when the answer arrives, on the thread's retire list.
//
// On the AI thread; callbacks come there.
class CSessionHtml {
public:
    enum State : int {
        kCreated = 14,        // nothing sent, or the hang-up answered
        kCreateSent = 10,     // waiting for the answer
        kCreateDone = 11,
        kCreateFailed = 12,
        kHangupSent = 13,
    };
    static constexpr const char* kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

    explicit CSessionHtml(ISessionHtml* owner);
    ~CSessionHtml();               // closes both requests
    CSessionHtml(const CSessionHtml&) = delete;
    CSessionHtml& operator=(const CSessionHtml&) = delete;

    // The create-call POST with the offer and the session JSON as a
    // multipart body. False when closing, or when it cannot be opened or sent.
    bool SendCreateCall(const char* serviceKey, const char* offer, const char16_t* sessionJson);
    // The hang-up POST of the call id the create call's Location gave;
    // nothing without one.
    void SendHangup();

    // From now on nothing reaches the front.
    void Detach() { m_owner = nullptr; }
    ISessionHtml* GetOwner() const { return m_owner; }

    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    bool IsClosing() const { return m_closing; }
    void SetClosing() { m_closing = true; }
    bool GetHangupAfterCompletion() const { return m_hangupAfterCompletion; }
    void SetHangupAfterCompletion(bool on) { m_hangupAfterCompletion = on; }
    bool GetRetireMark() const { return m_retireMark; }
    void SetRetireMark() { m_retireMark = true; }
    const CQuorString& GetCallId() const { return m_open.GetCallId(); }

    static CQuorStringW BuildBody(const char* offer, const char16_t* sessionJson);
    // Every byte but the unreserved ones (RFC 3986: letters, digits, "-._~")
    // as %XX, so a call id cannot change the path or add a query.
    static CQuorString EncodePathSegment(const char* text);

private:
    class CSessionOpenHtml : public CQuorHtmlExLib {
    public:
        explicit CSessionOpenHtml(CSessionHtml& session) : m_session(session) {}

    protected:
        void OnSent(CQuorHtmlNode*) override { m_session.OnCreateSent(); }
        void OnSuccess(const char16_t* body, CQuorHtmlNode*) override { m_session.OnCreateDone(body); }
        void OnFailure(const char* message, const char* type, const char* code, const char* param,
                       CQuorHtmlNode*) override
        {
            m_session.OnCreateFailed(message, type, code, param);
        }

    private:
        CSessionHtml& m_session;
    };

    class CSessionCloseHtml : public CQuorHtmlExLib {
    public:
        explicit CSessionCloseHtml(CSessionHtml& session) : m_session(session) {}

    protected:
        void OnSuccess(const char16_t*, CQuorHtmlNode*) override { m_session.OnHangupDone(); }

    private:
        CSessionHtml& m_session;
    };

    void OnCreateSent();
    void OnCreateDone(const char16_t* body);
    void OnCreateFailed(const char* message, const char* type, const char* code, const char* param);
    void OnHangupDone();

    CSessionOpenHtml m_open{*this};
    CSessionCloseHtml m_close{*this};
    CQuorString m_serviceKey;
    ISessionHtml* m_owner;
    bool m_closing = false;
    int m_state = kCreated;
    bool m_retireMark = false;
    bool m_hangupAfterCompletion = false;
};

}  // namespace QuorOpenHtml

// REGISTER texts of every shape into the registrar, with the host deciding:
// the input gives the Contact, Expires, To user and Authorization values
// (lines of the input after a first byte of flags), the flags choose the
// transport, whether the Authorization is sent again with the nonce of the
// 401 it drew ("NONCE" in it is replaced), and the host's decision. Every
// answer must serialise and read back as a response. Runs on a framework
// thread, as on the SIP server thread, with the sweeps stepped now and then.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CRegisterSIP.h"
#include "tests/sip/server/fuzz/FuzzSupport.h"

namespace {

class FuzzRegistrar : public CMainServerSIP {
public:
    bool SendMessage(const CMsgSIP& message) override
    {
        CMsgSIP copy;
        message.PrepareBuildCopy(copy);
        CQuorString text;
        if (!copy.BuildText(text))
            std::abort();
        CMsgSIP back;
        if (!back.Parse(text) || back.IsRequest())
            std::abort();
        CQuorString challenge;
        lastNonce.clear();
        if (message.GetStatusCode() == 401) {
            CQuorString realm, qop, nonce, opaque;
            back.GetChallenge(realm, qop, nonce, opaque);
            lastNonce = nonce.GetBuffer();
        }
        return true;
    }
    std::string lastNonce;
};

std::string Field(const std::string& text, size_t& at)
{
    if (at > text.size())
        return "";
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
        end = text.size();
    std::string f = text.substr(at, end - at);
    at = end + 1;
    // Values stay on their header line; the parser sees the rest as given.
    for (char& c : f)
        if (c == '\r')
            c = ' ';
    return f;
}

std::string Register(const std::string& to, const std::string& contact, const std::string& expires,
                     const std::string& authorization, int cseq)
{
    std::string t = "REGISTER sip:example.com SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 10.1.1.5:5062;branch=z9hG4bKfz" + std::to_string(cseq) + ";rport\r\n"
                    "From: <sip:" + to + "@example.com>;tag=fz\r\n"
                    "To: <sip:" + to + "@example.com>\r\n"
                    "Call-ID: fuzz-" + std::to_string(cseq % 7) + "\r\n"
                    "CSeq: " + std::to_string(cseq) + " REGISTER\r\n";
    if (!contact.empty())
        t += "Contact: " + contact + "\r\n";
    if (!expires.empty())
        t += "Expires: " + expires + "\r\n";
    if (!authorization.empty())
        t += "Authorization: " + authorization + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
}

void Feed(FuzzRegistrar& server, const std::string& text, int transport)
{
    CMsgSIP m;
    if (!m.Parse(text.c_str()))
        return;
    CQuorSocketAddrHandle handle;
    handle.AttachNew(new CQuorSocketAddr(0x0501010a, "10.1.1.5", 5062, transport, transport ? 4 : -1), 1);
    m.SetAddress(CPeerAddrSIP(handle));
    server.OnMessage(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192)
        return 0;
    static fuzzsupport::ServerThread* thread = new fuzzsupport::ServerThread;
    static FuzzRegistrar* server = nullptr;
    static int inputs = 0;
    static int cseq = 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const unsigned flags = data[0];
    thread->Run([&] {
        if (!server) {
            server = new FuzzRegistrar;
            server->GetUserPool().AddUser("alice", "secret", "32");
            server->GetUserPool().AddUser("bob", "", "");
        }
        size_t at = 0;
        const std::string contact = Field(text, at);
        const std::string expires = Field(text, at);
        std::string to = Field(text, at);
        const std::string authorization = Field(text, at);
        if (to.empty())
            to = "alice";
        const int transport = static_cast<int>(flags & 3) % 3;
        Feed(*server, Register(to, contact, expires, (flags & 4) ? "" : authorization, ++cseq), transport);
        if ((flags & 8) && !server->lastNonce.empty()) {
            std::string again = authorization;
            for (size_t p = again.find("NONCE"); p != std::string::npos; p = again.find("NONCE", p))
                again.replace(p, 5, server->lastNonce);
            Feed(*server, Register(to, contact, expires, again, ++cseq), transport);
        }
        // The host's decision on the newest transaction, if it waits.
        CRegisterPoolSIP& pool = server->GetRegisterPool();
        for (int k = 0; k < 7; ++k) {
            CRegisterSIP* t = pool.FindByCallId(("fuzz-" + std::to_string(k)).c_str());
            if (!t || !t->IsWaitingForHost())
                continue;
            CUserSIP* user = server->GetUserPool().FindUser(t->GetAccountName());
            switch ((flags >> 4) & 3) {
            case 0: user ? (void)t->Authenticate(user) : (void)t->Reject(404, "Not Found"); break;
            case 1: user ? (void)t->Accept(user) : (void)t->Reject(-1, ""); break;
            case 2: (void)t->Reject(static_cast<int>(flags) * 3, authorization.c_str()); break;
            default:
                server->GetUserPool().RemoveUser("desk");
                if (server->GetUserPool().AttachUser("desk", t->GetAccountName()))
                    t->SetAttachName("desk");
                if (CUserSIP* desk = server->GetUserPool().FindUser("desk"))
                    (void)t->Authenticate(desk);
                break;
            }
        }
        if (flags & 0x40)
            pool.SetExpiry((flags & 0x80) ? -1 : 30);
        if (++inputs % 64 == 0) {
            pool.Sweep();
            pool.Sweep();
            server->GetUserPool().SweepExpired();
        }
    });
    return 0;
}

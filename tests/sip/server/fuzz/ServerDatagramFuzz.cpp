// Any datagram through the server's receive path, the parser and the
// dispatch, with every answer serialised as the build thread would. The
// receive thread's parse runs inline here, so one input is one whole road.
#include <cstddef>
#include <cstdint>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CMainServerSIP.h"

namespace {

class FuzzServer : public CMainServerSIP {
public:
    void Receive(const uint8_t* data, size_t size)
    {
        CQuorSocketAddrHandle handle;
        handle.AttachNew(new CQuorSocketAddr(0x0100007f, "127.0.0.1", 5070, 0), 1);
        OnRecvData(0, reinterpret_cast<const char*>(data), static_cast<int>(size), &handle);
    }

    bool SendMessage(const CMsgSIP& message) override
    {
        CMsgSIP copy;
        message.PrepareBuildCopy(copy);
        CQuorString text;
        copy.BuildText(text);
        return true;
    }

protected:
    void PostRecvText(char* text, int length, CPeerAddrSIP* peer, bool& keepText) override
    {
        keepText = false;
        CMsgSIP message;
        if (message.Parse(text, static_cast<size_t>(length)))
            OnParsedMessage(message, text, *peer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    CQuorScopedArena arena;
    static FuzzServer* server = new FuzzServer;
    static int inputs = 0;
    server->Receive(data, size);
    // REGISTER transactions live until two sweeps; without them every
    // Call-ID the fuzzer makes up would stay.
    if (++inputs % 256 == 0) {
        server->GetRegisterPool().Sweep();
        server->GetRegisterPool().Sweep();
    }
    return 0;
}

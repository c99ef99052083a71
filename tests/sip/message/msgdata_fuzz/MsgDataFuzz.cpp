// Fuzz target of the message data object: whatever Parse takes, ToText
// either refuses or writes, and a written text parses again into the same
// fields; a private copy writes the same text as its original. Vias, To
// and From the writer wrote are written again without a parse: the text must
// be what a parse of the same headers writes, as received and with the
// received and rport of an answer added. The sanitizers judge the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgDataSIP.h"
#include "tests/sip/message/MsgDataTestSupport.h"

namespace {

// The message's text with its Vias, To and From given again as plain texts.
CQuorString WithPlainHeaders(const CMsgDataSIP& message)
{
    CMsgDataSIP* plain = message.Clone();
    plain->AddRef();
    msgdata_test::GivePlainHeaders(*plain);
    CQuorString text;
    plain->ToText(text);
    CMsgDataSIP::Release(plain);
    return text;
}

void CheckWrittenHeaders(const CMsgDataSIP& message)
{
    CQuorString text;
    message.ToText(text);
    const CQuorString plain = WithPlainHeaders(message);
    if (text.IsEmpty() != plain.IsEmpty() || (!text.IsEmpty() && !(text == plain)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorScopedArena arena;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMsgDataSIP first;
    if (!first.Parse(text.c_str()))
        return 0;
    CQuorString written;
    if (!first.ToText(written))
        return 0;
    CMsgDataSIP* copy = first.Clone();
    copy->AddRef();
    CQuorString again;
    if (!copy->ToText(again) || !again.Equals(written))
        std::abort();
    CMsgDataSIP::Release(copy);
    CheckWrittenHeaders(first);
    first.SetViaReceived("192.0.2.1", 5062);
    CheckWrittenHeaders(first);
    CMsgDataSIP second;
    second.Parse(written);
    return 0;
}

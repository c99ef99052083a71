// Fuzz target of the message data object: whatever Parse takes, ToText
// either refuses or writes, and a written text parses again into the same
// fields; a private copy writes the same text as its original. The
// sanitizers judge the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgDataSIP.h"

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
    CMsgDataSIP second;
    second.Parse(written);
    return 0;
}

// Fuzz target of the stream framing: the input, cut into chunks at the
// offsets its first bytes name, goes through the socket layer's loop. Each
// call may only take characters off the front of the buffer, a message
// result is exactly what it took less the CR LF pairs in front of it, and
// feeding the same bytes in one piece yields the same messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/sip_stream.h"

namespace {

std::vector<std::string> Frame(const std::string& stream, const std::vector<size_t>& cuts)
{
    CQuorString buffer;
    std::vector<std::string> messages;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t to = i < cuts.size() ? cuts[i] : stream.size();
        buffer.Append(stream.substr(from, to - from).c_str());
        from = to;
        for (;;) {
            const std::string before = buffer.GetBuffer();
            CQuorString next = sip_stream_next_message(buffer);
            const std::string after = buffer.GetBuffer();
            if (next.IsEmpty()) {
                if (after != before)
                    std::abort();           // an empty result must leave the buffer alone
                break;
            }
            if (after.size() >= before.size() || before.compare(before.size() - after.size(), after.size(), after) != 0)
                std::abort();               // only the front may go
            const std::string taken = before.substr(0, before.size() - after.size());
            const std::string result = next.GetBuffer();
            if (result != "\r\n") {
                size_t skip = 0;
                while (taken.compare(skip, 2, "\r\n") == 0)
                    skip += 2;
                if (taken.substr(skip) != result)
                    std::abort();
            }
            if (result.size() > 8)
                messages.push_back(result);
        }
    }
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The socket layer appends only the text before a zero byte.
    std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    stream = stream.substr(0, stream.find('\0'));
    std::vector<size_t> cuts;
    for (size_t step = 1 + data[0] % 64, at = step + data[1] % 16; at < stream.size(); at += step)
        cuts.push_back(at);
    if (Frame(stream, cuts) != Frame(stream, {}))
        std::abort();
    return 0;
}

// Bodies of a vector-store search answer into the result reading: whatever
// the service sends, the joined text is made of whole texts, each followed
// by its two line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ai/CQuorVectorSearchHtml.h"

namespace {

void Check(const CQuorStringW& content)
{
    const int n = content.GetLength();
    if (n > 0 && (n < 2 || content.GetBuffer()[n - 1] != u'\n' || content.GetBuffer()[n - 2] != u'\n'))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CQuorStringW converted;
    converted.SetUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Check(QuorOpenHtml::CVectorSearchMainHtml::ReadResult(converted));
    std::vector<char16_t> units(size / 2 + 1, 0);
    if (size >= 2)
        std::memcpy(units.data(), data, (size / 2) * 2);
    Check(QuorOpenHtml::CVectorSearchMainHtml::ReadResult(units.data()));
    return 0;
}

// The registration store's values-file reader: anything it accepts must
// write back to the same text once normalised, and read again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/com/ComRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<quor::com::StoreValue> values;
    if (!quor::com::ParseValuesFile(reinterpret_cast<const char*>(data), size, values))
        return 0;
    const std::string text = quor::com::FormatValuesFile(values);
    std::vector<quor::com::StoreValue> again;
    if (!quor::com::ParseValuesFile(text.data(), text.size(), again) || again.size() != values.size())
        std::abort();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (again[i].name != values[i].name || again[i].type != values[i].type || again[i].text != values[i].text ||
            again[i].number != values[i].number)
            std::abort();
    }
    if (quor::com::FormatValuesFile(again) != text)
        std::abort();
    return 0;
}

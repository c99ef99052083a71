#pragma once
// The one reader of a header in a SIP message text for the tests: the value
// of the first header of that name in the header section (between the start
// line and the blank line), the name matched in any case and in its compact
// form as well ("i" for Call-ID, "m" for Contact, ...), white space around
// the colon skipped. Empty when there is no such header.
#include <cctype>
#include <string>
#include <string_view>

namespace quor_test {

inline std::string SipHeaderLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The compact form of a header name (lower case), or "" when it has none.
inline std::string_view SipCompactForm(std::string_view lowerName)
{
    static constexpr std::string_view kForms[][2] = {
        {"accept-contact", "a"}, {"allow-events", "u"},   {"call-id", "i"},          {"contact", "m"},
        {"content-encoding", "e"}, {"content-length", "l"}, {"content-type", "c"},    {"event", "o"},
        {"from", "f"},           {"identity", "y"},       {"refer-to", "r"},          {"referred-by", "b"},
        {"reject-contact", "j"}, {"request-disposition", "d"}, {"session-expires", "x"}, {"subject", "s"},
        {"supported", "k"},      {"to", "t"},             {"via", "v"},
    };
    for (const auto& form : kForms)
        if (form[0] == lowerName)
            return form[1];
    return {};
}

inline std::string SipHeader(std::string_view message, std::string_view name)
{
    const std::string full = SipHeaderLower(name);
    const std::string_view compact = SipCompactForm(full);
    const std::size_t end = message.find("\r\n\r\n");
    std::size_t line = message.find("\r\n");
    while (line != std::string_view::npos && (end == std::string_view::npos || line < end)) {
        const std::size_t start = line + 2;
        const std::size_t next = message.find("\r\n", start);
        const std::string_view text = message.substr(start, next == std::string_view::npos ? next : next - start);
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            std::string_view key = text.substr(0, colon);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
                key.remove_suffix(1);
            const std::string lower = SipHeaderLower(key);
            if (lower == full || (!compact.empty() && lower == compact)) {
                std::size_t from = colon + 1;
                while (from < text.size() && (text[from] == ' ' || text[from] == '\t'))
                    ++from;
                return std::string(text.substr(from));
            }
        }
        line = next;
    }
    return {};
}

}  // namespace quor_test

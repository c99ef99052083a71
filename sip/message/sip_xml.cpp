/*
 * Escapes text for XML output and checks, without building a tree, whether a piece of XML can
 * stand inside an element. Both jobs walk zero-terminated UTF-8 through the same decoder. The
 * check moves a single cursor: Run picks a reader by the next byte, the reader consumes its
 * construct or returns false, and the first false ends the check. Start tags push their name and
 * declared prefixes on a stack, end tags pop them, and the stack must be empty when the text ends.
 */
#include "sip/message/sip_xml.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";   // U+FFFD
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// XML 1.0 Char production.
bool IsXmlChar(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// One UTF-8 sequence at p: its length, or 0 when it is not a valid one
// (overlong forms, surrogates and values past U+10FFFF included). The
// terminator is no continuation byte, so the walk never passes it.
int DecodeUtf8(const unsigned char* p, std::uint32_t* out)
{
    unsigned char b = p[0];
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    int length;
    std::uint32_t c;
    // The smallest value that needs this length. C0 80 decodes to 0, which is below 0x80, so the
    // overlong form is refused.
    std::uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *out = c;
    return length;
}

// NameStartChar of XML 1.0. The colon passes here, so the namespace rules about where it may stand
// are left to SplitQName and the other callers.
bool IsNameStart(std::uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c)
{
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An element whose end tag is still awaited. The name is kept as written, prefix included, because
// the end tag must repeat it exactly.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> prefixes;   // declared on this element
};

// A recursive-descent check of XML content, with an explicit element stack.
class FragmentCheck {
public:
    // The text is borrowed, not copied: it must be non-null, zero-terminated and outlive the
    // check.
    explicit FragmentCheck(const char* text) : m_p(reinterpret_cast<const unsigned char*>(text)) {}

    // A reader that succeeds leaves m_p just past its construct. After a failure the position
    // means nothing, as no caller goes back to try another reading.
    bool Run()
    {
        while (*m_p) {
            bool ok;
            if (*m_p == '<')
                ok = Markup();
            else if (*m_p == '&')
                ok = Reference();
            else
                ok = CharData();
            if (!ok)
                return false;
        }
        // An element left open, as in "<a>", fails only here.
        return m_stack.empty();
    }

private:
    bool StartsWith(const char* s) const
    {
        // strncmp stops at the terminator, so a test near the end of the text does not read beyond
        // it.
        return std::strncmp(reinterpret_cast<const char*>(m_p), s, std::strlen(s)) == 0;
    }

    // One character that XML allows; false for anything else.
    bool Char(std::uint32_t* c = nullptr)
    {
        std::uint32_t value = 0;
        int length = DecodeUtf8(m_p, &value);
        // The terminator decodes as value 0 with length 1 and is refused by IsXmlChar, so the
        // cursor cannot step over the end.
        if (length == 0 || !IsXmlChar(value))
            return false;
        m_p += length;
        if (c)
            *c = value;
        return true;
    }

    void SkipSpace()
    {
        while (IsSpace(*m_p))
            ++m_p;
    }

    bool Name(std::string& name)
    {
        const unsigned char* start = m_p;
        std::uint32_t c = 0;
        int length = DecodeUtf8(m_p, &c);
        if (length == 0 || !IsNameStart(c))
            return false;
        m_p += length;
        // The terminator, a bad UTF-8 sequence or any other character ends the name with the
        // cursor on it. The caller then decides whether that character may follow.
        while ((length = DecodeUtf8(m_p, &c)) != 0 && IsNameChar(c))
            m_p += length;
        name.assign(reinterpret_cast<const char*>(start), m_p - start);
        return true;
    }

    // A QName of XML namespaces: no colon, or one with text on both sides.
    static bool SplitQName(const std::string& name, std::string& prefix, std::string& local)
    {
        // "a:b" gives "a" and "b", and "b" gives an empty prefix; ":b", "a:" and "a:b:c" fail.
        std::size_t colon = name.find(':');
        if (colon == std::string::npos) {
            prefix.clear();
            local = name;
            return true;
        }
        if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string::npos)
            return false;
        prefix = name.substr(0, colon);
        local = name.substr(colon + 1);
        return true;
    }

    bool Reference()
    {
        ++m_p;   // '&'
        if (*m_p == '#') {
            ++m_p;
            // Only a lower-case x marks hexadecimal. "&#X41;" finds no decimal digit and fails
            // below.
            bool hex = *m_p == 'x';
            if (hex)
                ++m_p;
            std::uint32_t value = 0;
            int digits = 0;
            for (;; ++m_p, ++digits) {
                unsigned char c = *m_p;
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    break;
                value = value * (hex ? 16 : 10) + d;
                // Tested after each digit, so the value before the next step is at most 0x10FFFF
                // and the multiplication by 16 cannot overflow 32 bits, however many digits
                // follow.
                if (value > 0x10FFFF)
                    return false;
            }
            // The referenced character must itself be allowed: "&#65;" passes, while "&#0;" and
            // "&#xD800;" fail.
            if (digits == 0 || *m_p != ';' || !IsXmlChar(value))
                return false;
            ++m_p;
            return true;
        }
        std::string name;
        if (!Name(name) || *m_p != ';')
            return false;
        ++m_p;
        // With document type declarations refused, no other entity can have been declared.
        return name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos";
    }

    bool CharData()
    {
        while (*m_p && *m_p != '<' && *m_p != '&') {
            // XML forbids "]]>" in plain character data; a lone ">" or "]]" is accepted.
            if (StartsWith("]]>") || !Char())
                return false;
        }
        return true;
    }

    bool Comment()
    {
        m_p += 4;   // "<!--"
        while (*m_p) {
            if (StartsWith("--")) {
                // Two hyphens may appear only as part of the closing "-->", so both "<!-- a -- b
                // -->" and an ending "--->" fail.
                if (m_p[2] != '>')
                    return false;
                m_p += 3;
                return true;
            }
            if (!Char())
                return false;
        }
        return false;
    }

    // Inside the section "<" and "&" are ordinary characters, and the first "]]>" ends it.
    // Reaching the end of the text first is a failure.
    bool CData()
    {
        m_p += 9;   // "<![CDATA["
        while (*m_p) {
            if (StartsWith("]]>")) {
                m_p += 3;
                return true;
            }
            if (!Char())
                return false;
        }
        return false;
    }

    // "<?target data?>"; the target "xml" (any case) is reserved for the declaration.
    bool ProcessingInstruction()
    {
        m_p += 2;
        std::string target;
        if (!Name(target) || target.find(':') != std::string::npos)
            return false;
        // Setting bit 0x20 folds ASCII letters to lower case. The length test lets longer targets
        // such as "xml-stylesheet" through.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return false;
        if (StartsWith("?>")) {
            m_p += 2;
            return true;
        }
        // Data must be set off from the target by a blank.
        if (!IsSpace(*m_p))
            return false;
        while (*m_p) {
            if (StartsWith("?>")) {
                m_p += 2;
                return true;
            }
            if (!Char())
                return false;
        }
        return false;
    }

    // The order matters: comments and CDATA sections also begin with "<!", so they are taken out
    // before the test that refuses every other "<!", such as "<!DOCTYPE".
    bool Markup()
    {
        if (StartsWith("<!--"))
            return Comment();
        if (StartsWith("<![CDATA["))
            return CData();
        if (StartsWith("<?"))
            return ProcessingInstruction();
        if (StartsWith("<!"))
            return false;
        if (StartsWith("</"))
            return EndTag();
        return StartTag();
    }

    bool EndTag()
    {
        m_p += 2;
        std::string name;
        if (!Name(name))
            return false;
        SkipSpace();
        // Names are compared as written, so two prefixes bound to the same URI do not match each
        // other. The empty-stack test must precede back().
        if (*m_p != '>' || m_stack.empty() || m_stack.back().name != name)
            return false;
        ++m_p;
        // Popping also takes the prefixes declared on this element out of scope.
        m_stack.pop_back();
        return true;
    }

    bool AttributeValue()
    {
        unsigned char quote = *m_p;
        if (quote != '"' && quote != '\'')
            return false;
        ++m_p;
        while (*m_p != quote) {
            // Without the test for 0 an unclosed quote would run past the text. The other kind of
            // quote is ordinary content here.
            if (*m_p == 0 || *m_p == '<')
                return false;
            if (*m_p == '&') {
                if (!Reference())
                    return false;
            } else if (!Char()) {
                return false;
            }
        }
        ++m_p;
        return true;
    }

    // The URI bound to a prefix in scope, the element being opened included;
    // null when it is not declared.
    const std::string* Lookup(const std::string& prefix, const Element& opening) const
    {
        // The search goes from the opening element outward, so an inner declaration hides an outer
        // one of the same prefix. The result points into an Element and lasts only as long as that
        // element's list stays unchanged.
        for (const auto& [p, uri] : opening.prefixes)
            if (p == prefix)
                return &uri;
        for (auto e = m_stack.rbegin(); e != m_stack.rend(); ++e)
            for (const auto& [p, uri] : e->prefixes)
                if (p == prefix)
                    return &uri;
        return nullptr;
    }

    // Attributes are collected first and namespaces resolved afterwards, because a declaration may
    // follow its use: in <p:a p:x="1" xmlns:p="u"> both uses of p come before it.
    bool StartTag()
    {
        ++m_p;   // '<'
        Element element;
        if (!Name(element.name))
            return false;
        std::vector<std::pair<std::string, std::string>> attributes;   // name, raw value
        for (;;) {
            // Noted before the blanks are skipped: each attribute needs one in front, so
            // a="1"b="2" fails, while "<a>" and "<a/>" need none.
            bool spaced = IsSpace(*m_p);
            SkipSpace();
            if (*m_p == '>' || StartsWith("/>"))
                break;
            if (!spaced)
                return false;
            std::string name;
            if (!Name(name))
                return false;
            SkipSpace();
            if (*m_p != '=')
                return false;
            ++m_p;
            SkipSpace();
            const unsigned char* start = m_p + 1;
            if (!AttributeValue())
                return false;
            // Catches repeats of the same written name; the same attribute under two prefixes is
            // caught after the prefixes are resolved.
            for (const auto& a : attributes)
                if (a.first == name)
                    return false;
            // m_p is now past the closing quote. For "ab" in quotes it stands 3 after start, and 3
            // - 1 gives the length 2.
            attributes.emplace_back(name, std::string(reinterpret_cast<const char*>(start), m_p - 1 - start));
        }
        bool empty = *m_p == '/';
        m_p += empty ? 2 : 1;

        // Namespace declarations first: they are in scope for the element's own names.
        for (const auto& [name, value] : attributes) {
            if (name.rfind("xmlns:", 0) == 0) {
                std::string prefix = name.substr(6);
                // Namespaces in XML 1.0 cannot undeclare a prefix, hence no empty value, and the
                // reserved prefixes "xml" and "xmlns" may not be declared here.
                if (prefix.empty() || prefix.find(':') != std::string::npos || prefix == "xml" ||
                    prefix == "xmlns" || value.empty())
                    return false;
                element.prefixes.emplace_back(prefix, value);
            }
        }
        std::string prefix;
        std::string local;
        if (!SplitQName(element.name, prefix, local))
            return false;
        // A name without a prefix needs no declaration. An element prefix "xml" fails, as it can
        // never be declared and only attributes get it built in.
        if (!prefix.empty() && !Lookup(prefix, element))
            return false;

        std::vector<std::pair<std::string, std::string>> expanded;   // uri, local name
        for (const auto& [name, value] : attributes) {
            if (name == "xmlns" || name.rfind("xmlns:", 0) == 0)
                continue;
            if (!SplitQName(name, prefix, local))
                return false;
            // An attribute without a prefix is in no namespace, whatever xmlns says, so the check
            // of written names was enough.
            if (prefix.empty())
                continue;
            std::string uri;
            if (prefix == "xml") {
                uri = kXmlNamespace;
            } else {
                const std::string* bound = Lookup(prefix, element);
                if (!bound)
                    return false;
                uri = *bound;
            }
            // With a and b both bound to "u", a:x and b:x expand to the same pair ("u", "x") and
            // count as a duplicate.
            for (const auto& e : expanded)
                if (e.first == uri && e.second == local)
                    return false;
            expanded.emplace_back(uri, local);
        }
        // An empty-element tag has no end tag to wait for, and its prefixes end with it.
        if (!empty)
            m_stack.push_back(std::move(element));
        return true;
    }

    const unsigned char* m_p;
    std::vector<Element> m_stack;
};

}  // namespace

void sip_xml_escape(const char* text, CQuorString& out)
{
    if (!text)
        return;
    std::string escaped;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        const char* entity = nullptr;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        case '\t': entity = "&#9;"; break;
        case '\n': entity = "&#10;"; break;
        case '\r': entity = "&#13;"; break;
        default: break;
        }
        if (entity) {
            escaped += entity;
            ++p;
            continue;
        }
        std::uint32_t value = 0;
        int length = DecodeUtf8(p, &value);
        if (length == 0) {
            escaped += kReplacement;
            // Moves on by one byte only, so that valid text after a broken sequence survives: E2
            // 82 followed by "A" gives two replacements and then "A".
            ++p;
        } else {
            // Well-formed UTF-8 can still be a character XML forbids; the whole sequence then
            // becomes one replacement, so the three bytes of U+FFFE give one U+FFFD.
            if (IsXmlChar(value))
                escaped.append(reinterpret_cast<const char*>(p), length);
            else
                escaped += kReplacement;
            p += length;
        }
    }
    out.Append(escaped.c_str(), static_cast<int>(escaped.size()));
}

bool sip_xml_is_fragment(const char* text, const char* forbidden)
{
    if (!text)
        return true;
    // strstr finds an empty string in every text, so an empty forbidden must be skipped or nothing
    // would pass. The search covers the raw text, comments and CDATA included.
    if (!CQuorString::IsEmptyText(forbidden) && std::strstr(text, forbidden))
        return false;
    return FragmentCheck(text).Run();
}

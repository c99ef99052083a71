#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_parser.h"
#include "sip/message/sip_serializer.h"

// Shared helpers of the parser, serialiser and corpus tests: a thread arena
// for the test's scope and small readers over the parsed records.
namespace siptest {

// A message parsed from text in the calling thread's arena; msg is null when
// the parse failed.
struct Parsed {
    sip_arena arena{};
    sip_message* msg = nullptr;
    int rc = -1;
};

inline Parsed Parse(const std::string& text)
{
    Parsed p;
    if (sip_header_table_init() < 0 || sip_message_init(&p.msg, &p.arena) < 0)
        return p;
    p.rc = sip_message_parse_text(p.msg, text.data(), text.size(), &p.arena);
    if (p.rc < 0)
        p.msg = nullptr;
    return p;
}

// Every text the serialiser wrote in this test program, for the check of
// all of them by an independent dissector at the end of the run.
inline std::vector<std::string>& Written()
{
    static std::vector<std::string> written;
    return written;
}

// The serialised text, or "<failed>".
inline std::string Serialise(sip_message* msg, sip_arena* arena)
{
    char* text = nullptr;
    std::uint64_t length = 0;
    if (sip_message_to_str(msg, &text, &length, arena) < 0 || !text)
        return "<failed>";
    std::string out(text, length);
    Written().push_back(out);
    return out;
}

inline int Count(const sip_list* l) { return l ? l->count : -1; }

template <class T>
T* At(const sip_list* l, int i)
{
    return static_cast<T*>(sip_list_get(l, i));
}

// The value of the first other header of that (lower-case) name; "<none>"
// when absent and "<null>" for a header without value.
inline std::string Other(const sip_message* msg, const char* name)
{
    for (const sip_list_node* n = msg->headers->head; n; n = n->next) {
        auto* p = static_cast<const sip_param*>(n->element);
        if (p->name && std::strcmp(p->name, name) == 0)
            return p->value ? p->value : "<null>";
    }
    return "<none>";
}

inline std::string Str(const char* p) { return p ? p : "<null>"; }

// Replaces every "\n" by CR LF, so tables stay readable.
inline std::string Crlf(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

} // namespace siptest

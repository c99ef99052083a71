#pragma once
// The one format of the recorders generated from the event tables:
// "Name(arg|arg|...)", a text as it stands (a null one as "(null)"), a
// number in decimal.
#include <string>

namespace quor_test {

struct RecordFormat {
    static std::string Text(const char* p) { return p ? p : "(null)"; }
    static std::string Part(const char* p) { return Text(p); }
    static std::string Part(const std::string& s) { return s; }
    template <class N>
    static std::string Part(N n)
    {
        return std::to_string(n);
    }
    template <class... A>
    static std::string Call(const char* name, const A&... args)
    {
        std::string call = std::string(name) + "(";
        const char* sep = "";
        ((call += sep + Part(args), sep = "|"), ...);
        return call + ")";
    }
};

}   // namespace quor_test

/*
 * Lets tests watch both directions of the COM class: calls going down into the facade and events
 * coming up to a sink. Macros run over the interface table generate the overrides, and the
 * argument's type picks the Rec overload that turns it into text. Each call builds one line, such
 * as "Name 'abc' 5 true", stores it and then runs the test's hook with it. Tests set answers and
 * hooks beforehand and read the vectors afterwards. The vectors have no lock, so recording and
 * reading must not overlap on different threads.
 */
#pragma once
// A stand-in for the engine under the COM class, and a sink that writes
// down what it hears; both expanded from the interface table.
#include <cstdio>
#include <functional>
#include <type_traits>
#include <string>
#include <vector>

#include "com/CQuorServerExLib.h"
#include "com/CServerLibLumoEventsSink.h"
#include "com/QuorComText.h"

namespace lumotest {

using namespace quor::com;

inline std::u16string U16(const char* utf8)
{
    // The text is copied with its BSTR length before the string is freed.
    BSTR b = Utf8ToBstr(utf8, -1);
    std::u16string s(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

// Every facade operation writes "name arg arg ..." and answers what the test set.
class CRecordingFacade : public CQuorServerExLib {
public:
    // The destructor sets the flag, so a test can see when the owner lets the facade go. The flag
    // is borrowed and must outlive the object; null means nobody asks.
    explicit CRecordingFacade(bool* destroyed = nullptr) : CQuorServerExLib(WithoutEngine{}), m_destroyed(destroyed) {}
    ~CRecordingFacade() override
    {
        if (m_destroyed != nullptr)
            *m_destroyed = true;
    }

    std::vector<std::string> calls;
    // Null arguments add no entry here, so positions count only the non-null ones.
    std::vector<std::u16string> wide;           // every wide argument as it came
    // The return type picks the answer, so one value serves every operation of that type.
    bool answerBool = true;
    int answerInt = 42;
    std::uint64_t answerId = 77;
    // Handed out as c_str(), so changing the text may invalidate a pointer returned earlier.
    std::string answerText = "txt";
    // Runs after the line is stored and before the answer is read, so a hook can still change what
    // this very call returns.
    std::function<void(const std::string&)> onCall;

#define REC_ARG(type, name, form) Rec(line, name);
#define REC_METHOD_0(dispid, name, result, rname, ...)                                             \
    QUOR_FACADE_OUT_##result name(QUOR_PP_MAP(QUOR_FACADE_PARAM, QUOR_PP_COMMA, __VA_ARGS__)) override \
    {                                                                                              \
        std::string line = #name;                                                                  \
        QUOR_PP_MAP(REC_ARG, QUOR_PP_NOTHING, __VA_ARGS__)                                         \
        calls.push_back(line);                                                                     \
        if (onCall)                                                                                \
            onCall(line);                                                                          \
        return Answer<QUOR_FACADE_OUT_##result>();                                                 \
    }
// Empty on purpose: names whose QUOR_LUMO_IS_OWN is 1 get no override here.
#define REC_METHOD_1(...)
#define REC_METHOD(dispid, name, ...) QUOR_PP_CAT(REC_METHOD_, QUOR_LUMO_IS_OWN(name))(dispid, name, __VA_ARGS__)
    QUOR_LUMO_METHODS(REC_METHOD)
#undef REC_METHOD
#undef REC_METHOD_0
#undef REC_METHOD_1
#undef REC_ARG

private:
    // Quotes keep a null pointer apart from a text: null gives null, an empty string gives ''.
    void Rec(std::string& line, const char* s) { line += s == nullptr ? " null" : std::string(" '") + s + "'"; }
    void Rec(std::string& line, const char16_t* s)
    {
        if (s == nullptr) {
            line += " wnull";
            return;
        }
        wide.emplace_back(s);
        line += " w'" + Utf16ToUtf8(s, -1) + "'";
    }
    void Rec(std::string& line, int n) { line += " " + std::to_string(n); }
    // The prefix shows which type arrived: 5 as an int is "5", as a 64-bit id "u5".
    void Rec(std::string& line, std::uint64_t n) { line += " u" + std::to_string(n); }
    void Rec(std::string& line, double d)
    {
        // %g keeps six significant digits, so 0.5 reads d0.5 and 1234567 reads d1.23457e+06.
        char text[32];
        std::snprintf(text, sizeof text, " d%g", d);
        line += text;
    }
    void Rec(std::string& line, bool b) { line += b ? " true" : " false"; }

    // A void T matches no branch and returns nothing.
    template <class T>
    T Answer()
    {
        if constexpr (std::is_same_v<T, bool>)
            return answerBool;
        else if constexpr (std::is_same_v<T, int>)
            return answerInt;
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return answerId;
        else if constexpr (std::is_same_v<T, const char*>)
            return answerText.c_str();
    }

    bool* m_destroyed;
};

// Writes down every event as "name arg arg ...": texts as UTF-8 in quotes
// (null BSTRs as null), arrays as [a,b] (a null array as nullarray); keeps
// the raw strings and the BSTR pointers it was given.
class CRecordingSink final : public CServerLibLumoEventsSink {
public:
    std::vector<std::string> events;
    // Non-null string arguments only, while pointers also takes nulls and arrays, so the two do
    // not share positions.
    std::vector<std::u16string> raw;
    // For comparing identity only: the caller may free the strings once the handler returns.
    std::vector<const void*> pointers;
    std::function<void(const std::string&)> onEvent;
    // Overwrites every string it was given once it has read it: a sink
    // after this one sees the originals only if each sink has its own copies.
    bool scribble = false;

#define SINK_ARG(type, name, form) Rec(line, name);
#define SINK_HANDLER(dispid, name, ...)                                               \
    void name(QUOR_PP_MAP(QUOR_LUMO_PARAM_DECL, QUOR_PP_COMMA, __VA_ARGS__)) override \
    {                                                                                 \
        std::string line = #name;                                                     \
        QUOR_PP_MAP(SINK_ARG, QUOR_PP_NOTHING, __VA_ARGS__)                           \
        events.push_back(line);                                                       \
        if (onEvent)                                                                  \
            onEvent(line);                                                            \
    }
    QUOR_LUMO_EVENTS(SINK_HANDLER)
#undef SINK_HANDLER
#undef SINK_ARG

private:
    void Rec(std::string& line, BSTR s)
    {
        pointers.push_back(s);
        if (s == nullptr) {
            line += " null";
            return;
        }
        raw.emplace_back(s, SysStringLen(s));
        line += " '" + Utf16ToUtf8(s, SysStringLen(s)) + "'";
        // Comes last, or the record itself would show the '#'. An empty string is skipped because
        // its first unit is the terminator.
        if (scribble && SysStringLen(s) > 0)
            s[0] = u'#';
    }
    void Rec(std::string& line, LONG n) { line += " " + std::to_string(n); }
    void Rec(std::string& line, ULONGLONG n) { line += " u" + std::to_string(n); }
    void Rec(std::string& line, SAFEARRAY* a)
    {
        pointers.push_back(a);
        if (a == nullptr) {
            line += " nullarray";
            return;
        }
        // These bounds describe an empty array, so the loop does nothing if the queries fail.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(a, 1, &lo);
        SafeArrayGetUBound(a, 1, &hi);
        line += " [";
        for (LONG i = lo; i <= hi; ++i) {
            BSTR s = nullptr;
            // SafeArrayGetElement hands out a copy of the string, which has to be freed here.
            SafeArrayGetElement(a, &i, &s);
            line += (i > lo ? "," : "") + Utf16ToUtf8(s, SysStringLen(s));
            SysFreeString(s);
        }
        line += "]";
        void* data = nullptr;
        // Overwriting needs the array's own strings, not copies. The data pointer starts at the
        // lower bound, so bounds 1 to 2 are items 0 and 1.
        if (scribble && hi >= lo && Succeeded(SafeArrayAccessData(a, &data))) {
            BSTR* items = static_cast<BSTR*>(data);
            for (LONG i = 0; i <= hi - lo; ++i)
                if (SysStringLen(items[i]) > 0)
                    items[i][0] = u'#';
            // Releases the lock taken by the access call; a locked array cannot be destroyed.
            SafeArrayUnaccessData(a);
        }
    }
};

}  // namespace lumotest

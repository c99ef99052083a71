#pragma once
// A telephony server object that logs every event the engine hands to it as
// "Name(arg,arg,...)", for tests of the engine and the call-session manager.
#include <sstream>
#include <string>
#include <vector>

#include "telephony/CQuorTeleServerRoot.h"

namespace quor_test {

class RecordingServerObject : public CQuorTeleServerRoot {
public:
    std::vector<std::string> events;

    // Every slot of QUOR_TELE_SERVER_EVENTS logs its name and arguments.
#define QUOR_TEST_RECORD_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#define QUOR_TEST_RECORD_SLOT(name, params, args)                                                                      \
    void On##name params override { Add("On" #name QUOR_TEST_RECORD_ARGS args); }
    QUOR_TELE_SERVER_EVENTS(QUOR_TEST_RECORD_SLOT)
#undef QUOR_TEST_RECORD_SLOT
#undef QUOR_TEST_RECORD_ARGS

private:
    static void Put(std::ostringstream& o, const char* v) { o << (v ? v : "(null)"); }
    static void Put(std::ostringstream& o, bool v) { o << (v ? "true" : "false"); }
    static void Put(std::ostringstream& o, std::uint32_t v) { o << static_cast<std::int32_t>(v); }
    static void Put(std::ostringstream& o, int v) { o << v; }
    static void Put(std::ostringstream& o, const CQuorDataBlock& v) { o << "wav:" << v.GetLength(); }
    template <class... A>
    void Add(const char* name, const A&... a)
    {
        std::ostringstream o;
        o << name << '(';
        int n = 0;
        ((o << (n++ ? "," : ""), Put(o, a)), ...);
        o << ')';
        events.push_back(o.str());
    }
};

}  // namespace quor_test

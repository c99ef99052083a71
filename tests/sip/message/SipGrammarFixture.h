#pragma once
#include <gtest/gtest.h>

#include <string>

#include "runtime/CQuorThreadArena.h"
#include "sip/message/sip_message.h"

// A thread arena for the test's lifetime and a zeroed handle on it.
class SipGrammarTest : public ::testing::Test {
protected:
    CQuorScopedArena scope;
    sip_arena arena{};

    static std::string Str(const char* s) { return s ? s : "<null>"; }

    static const sip_param* Param(const sip_list* list, int index)
    {
        return static_cast<const sip_param*>(sip_list_get(list, index));
    }
    // "name=value,name,..." for comparing parameter lists in one line.
    static std::string Params(const sip_list* list)
    {
        std::string out;
        for (int i = 0; list && i < list->count; ++i) {
            const sip_param* p = Param(list, i);
            if (i)
                out += ',';
            out += Str(p->name);
            if (p->value)
                out += "=" + std::string(p->value);
        }
        return out;
    }
};

#pragma once
// Helpers shared by the message data object's tests.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sip/message/CMsgDataSIP.h"

namespace msgdata_test {

inline std::string S(const CQuorString& s) { return s.GetBuffer(); }

// Gives the message its Vias, To and From again as plain texts (copies from a
// char pointer, which carry no mark), so that ToText parses each as a header
// set from outside: the twin that a text written without those parses must
// equal. For the message data object and the message object alike.
template <class Message>
void GivePlainHeaders(Message& m)
{
    CQuorStringList vias, copies;
    m.GetVias(vias);
    for (auto* n = vias.GetHead(); n; n = n->next)
        copies.AddTail(CQuorString(n->value.GetBuffer()));
    m.SetVias(copies);
    CQuorString to, toTag, from;
    m.GetToUri(to);
    m.GetToTag(toTag);
    m.GetFromUri(from);
    m.SetTo(to.GetBuffer(), toTag.GetBuffer());
    m.SetFrom(from.GetBuffer());
}

inline std::string Join(const CQuorStringList& list)
{
    std::string out;
    for (auto* n = list.GetHead(); n; n = n->next)
        out += (out.empty() ? "" : " | ") + std::string(n->value.GetBuffer());
    return out;
}

// Every field that a getter reads, by name, so two sets can be compared and
// a table can name only the fields it cares about.
inline std::map<std::string, std::string> Fields(const CMsgDataSIP& m)
{
    std::map<std::string, std::string> f;
    CQuorString a, b, c, d, e;
    CQuorStringList list;
    auto put = [&](const char* name, bool, const CQuorString& v) { f[name] = S(v); };
    f["status"] = std::to_string(m.GetStatusCode());
    put("reason", m.GetReasonPhrase(a), a);
    put("request_uri", m.GetRequestUri(a), a);
    put("method", m.GetMethod(a), a);
    put("call_id", m.GetCallId(a), a);
    put("to", m.GetToUri(a), a);
    put("to_tag", m.GetToTag(a), a);
    put("from", m.GetFromUri(a), a);
    put("from_tag", m.GetFromTag(a), a);
    put("user_agent", m.GetUserAgent(a), a);
    m.GetVias(list);
    f["vias"] = Join(list);
    put("body", m.GetBody(a), a);
    put("cseq", m.GetCSeq(a), a);
    m.GetCSeqMethodNumber(a, b);
    f["cseq_method"] = S(a);
    f["cseq_number"] = S(b);
    put("content_type", m.GetContentType(a), a);
    put("refer_to", m.GetReferTo(a), a);
    put("referred_by", m.GetReferredBy(a), a);
    f["expires"] = std::to_string(m.GetExpires());
    put("contact", m.GetContact(a), a);
    f["contact_expires"] = std::to_string(m.GetContactExpires());
    m.GetRecordRoutes(list);
    f["record_routes"] = Join(list);
    put("subscription_state", m.GetSubscriptionState(a), a);
    put("event", m.GetEvent(a), a);
    put("require", m.GetRequire(a), a);
    put("rseq", m.GetRSeq(a), a);
    f["supported_100rel"] = m.IsSupported100rel() ? "1" : "0";
    f["require_100rel"] = m.IsRequire100rel() ? "1" : "0";
    f["has_authorization"] = m.HasAuthorization() ? "1" : "0";
    m.GetCredentials(a, b, c, d, e);
    f["credentials"] = S(a) + "|" + S(b) + "|" + S(c) + "|" + S(d) + "|" + S(e);
    m.GetChallenge(a, b, c, d);
    f["challenge"] = S(a) + "|" + S(b) + "|" + S(c) + "|" + S(d);
    return f;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The bench messages, plus the parser's corpus when there is one.
inline std::vector<std::string> MessageFiles()
{
    std::vector<std::string> files;
    bool benchSeen = false;
    for (const std::string& dir : {std::string(QUOR_SOURCE_DIR) + "/tests/sip/message/corpus",
                                   std::string(QUOR_SOURCE_DIR) + "/../shared/bench",
                                   std::string("/work/shared/bench")}) {
        const bool bench = dir.find("/shared/bench") != std::string::npos;
        if (bench && benchSeen)
            continue;
        DIR* d = opendir(dir.c_str());
        if (!d)
            continue;
        benchSeen = benchSeen || bench;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".sip")
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Header names of a SIP text in order, up to the empty line.
inline std::vector<std::string> HeaderNames(const std::string& text)
{
    std::vector<std::string> names;
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos) {
        pos += 2;
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        const size_t colon = text.find(':', pos);
        names.push_back(text.substr(pos, colon - pos));
        pos = end;
    }
    return names;
}

}  // namespace msgdata_test

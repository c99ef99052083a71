/*
 * Sends each .sip file of the corpus directory through parse, write and parse again, and expects
 * both parsed messages to agree field by field. Each file runs as a test of its own, named after
 * the file. Describer flattens a message into labelled lines, so one string comparison covers the
 * fields it lists and a failure shows which line differs. A message is always described and
 * written with the arena of its own Parsed. The last test looks at the corpus itself, because the
 * round trip proves nothing about a kind of message that no file holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sip/message/sip_auth.h"
#include "sip/message/sip_headers.h"
#include "sip/message/sip_uri.h"
#include "tests/sip/message/SipTestUtil.h"

using namespace siptest;

namespace {

std::vector<std::filesystem::path> CorpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QUOR_SOURCE_DIR "/tests/sip/message/corpus"))
        if (e.path().extension() == ".sip")
            files.push_back(e.path());
    // The directory iterator promises no order, so sorting keeps the test order the same between
    // runs and machines.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::filesystem::path& p)
{
    // Binary mode keeps each CR LF pair as stored; the search for the empty line and the byte
    // comparison of the bodies depend on that. A file that cannot be opened yields an empty
    // string, which the round trip test rejects first.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One line per field of the parsed message, each value written by the
// grammar's own writer, so two parses compare field by field.
class Describer {
public:
    // Both pointers are borrowed, so the message and its arena must outlive the Describer.
    Describer(const sip_message* m, sip_arena* a) : m_msg(m), m_a(a) {}

    // Lines pile up in m_out, so an object serves one call; a second Run would return the text
    // twice over.
    std::string Run()
    {
        const sip_message* m = m_msg;
        Line("method", Str(m->method));
        Line("version", Str(m->version));
        Line("status", std::to_string(m->status_code));
        Line("reason", Str(m->reason));
        if (m->req_uri)
            One("req_uri", m->req_uri, &sip_uri_to_str);
        List("via", m->vias, &sip_via_to_str);
        List("record_route", m->record_routes, &sip_name_addr_to_str);
        List("route", m->routes, &sip_name_addr_to_str);
        One("from", m->from, &sip_name_addr_to_str);
        One("to", m->to, &sip_name_addr_to_str);
        One("call_id", m->call_id, &sip_call_id_to_str);
        One("cseq", m->cseq, &sip_cseq_to_str);
        List("contact", m->contacts, &sip_contact_to_str);
        List("authorization", m->authorizations, &sip_auth_credentials_to_str);
        List("www_authenticate", m->www_authenticates, &sip_auth_challenge_to_str);
        List("proxy_authenticate", m->proxy_authenticates, &sip_auth_challenge_to_str);
        List("proxy_authorization", m->proxy_authorizations, &sip_auth_credentials_to_str);
        List("allow", m->allows, &sip_value_to_str);
        One("content_type", m->content_type, &sip_content_type_to_str);
        List("content_encoding", m->content_encodings, &sip_value_to_str);
        One("mime_version", m->mime_version, &sip_value_to_str);
        List("accept", m->accepts, &sip_accept_to_str);
        List("accept_encoding", m->accept_encodings, &sip_element_to_str);
        List("accept_language", m->accept_languages, &sip_element_to_str);
        List("error_info", m->error_infos, &sip_info_to_str);
        List("authentication_info", m->authentication_infos, &sip_auth_info_to_str);
        for (const sip_list_node* n = m->headers->head; n; n = n->next) {
            auto* p = static_cast<const sip_param*>(n->element);
            std::string name = Str(p->name);
            // Header names ignore case in SIP, so they are compared in lower case, while the value
            // must match exactly.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            Line("other " + name, Str(p->value));
        }
        // The length is compared as a number with 0 for a missing header, so a writer that adds
        // "Content-Length: 0" where the source had none causes no difference.
        std::uint64_t length = 0;
        if (m->content_length && m->content_length->value)
            length = std::strtoull(m->content_length->value, nullptr, 10);
        Line("content_length", std::to_string(length));
        for (const sip_list_node* n = m->bodies->head; n; n = n->next) {
            auto* b = static_cast<const sip_body*>(n->element);
            // The length is passed along because a body may contain zero bytes, where a plain C
            // string would end.
            Line("body", std::string(b->data, b->length));
            if (b->content_type)
                One("body content_type", b->content_type, &sip_content_type_to_str);
        }
        return m_out.str();
    }

private:
    void Line(const std::string& name, const std::string& value) { m_out << name << ": " << value << "\n"; }
    template <class T>
    void One(const char* name, const T* record, int (*writer)(const T*, char**, sip_arena*))
    {
        // An absent record gives no line at all, so a field lost or gained in the round trip still
        // makes the two descriptions differ.
        if (!record)
            return;
        char* out = nullptr;
        Line(name, writer(record, &out, m_a) == 0 ? Str(out) : "<unwritable>");
    }
    // Here T comes from the writer alone, since list elements are untyped: a list paired with the
    // wrong writer still compiles. The list itself must exist even when it is empty; only its head
    // may be null.
    template <class T>
    void List(const char* name, const sip_list* list, int (*writer)(const T*, char**, sip_arena*))
    {
        for (const sip_list_node* n = list->head; n; n = n->next)
            One(name, static_cast<const T*>(n->element), writer);
    }

    const sip_message* m_msg;
    sip_arena* m_a;
    std::ostringstream m_out;
};

class Corpus : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    CQuorScopedArena m_arena;
};

TEST_P(Corpus, RoundTripKeepsEveryField)
{
    std::string original = ReadFile(GetParam());
    ASSERT_FALSE(original.empty());
    Parsed first = Parse(original);
    ASSERT_NE(nullptr, first.msg) << "does not parse";
    std::string written = Serialise(first.msg, &first.arena);
    ASSERT_NE("<failed>", written);

    Parsed second = Parse(written);
    ASSERT_NE(nullptr, second.msg) << "written text does not parse:\n" << written;
    EXPECT_EQ(Describer(first.msg, &first.arena).Run(), Describer(second.msg, &second.arena).Run());

    // The body that followed the empty line arrives unchanged, with a
    // Content-Length that counts it.
    std::size_t inHead = original.find("\r\n\r\n");
    std::size_t outHead = written.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, outHead);
    // A file without an empty line has no body to compare, yet the written text must still contain
    // one.
    if (inHead != std::string::npos) {
        EXPECT_EQ(original.substr(inHead + 4), written.substr(outHead + 4));
    }

    // Writing the re-parsed message again gives the same bytes.
    EXPECT_EQ(written, Serialise(second.msg, &second.arena));
}

// Test names may hold only letters, digits and underscores, so "02-register-auth-03-register"
// becomes "02_register_auth_03_register". Stems that differ only in such replaced characters would
// end up with the same name.
INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(CorpusFiles()), [](const auto& i) {
    std::string n = i.param.stem().string();
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

TEST(CorpusSet, HoldsTheCapturedScenarios)
{
    std::vector<std::string> firstLines;
    for (const auto& f : CorpusFiles()) {
        std::string t = ReadFile(f);
        // The text up to the first blank is the method of a request, but "SIP/2.0" for a response,
        // so that entry in the list below asks for at least one response.
        firstLines.push_back(t.substr(0, t.find(' ')));
    }
    for (const char* m : {"INVITE", "ACK", "BYE", "REGISTER", "MESSAGE", "SUBSCRIBE", "NOTIFY", "SIP/2.0"})
        EXPECT_NE(firstLines.end(), std::find(firstLines.begin(), firstLines.end(), m)) << m;
}

} // namespace

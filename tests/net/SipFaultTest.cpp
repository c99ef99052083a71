/*
 * Tests the check that finds faults in a SIP request's headers and the function that writes the
 * error answer. Small helpers derive the cases from equivalent header lists by dropping, replacing
 * or adding a line, and the first test runs them all with three line endings. The helpers pick
 * lines by index, so the lists must keep one order: Via, From, To, Call-ID, CSeq, Content-Length.
 * The second test compares a whole answer character by character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/sip_fault.h"

namespace {

// A request whose header lines are given one by one, each line ending in eol.
std::string RequestWith(const std::vector<std::string>& headers, const std::string& eol = "\r\n")
{
    // The final eol makes the blank line that ends the headers; no body follows.
    std::string text = "OPTIONS sip:server@127.0.0.1 SIP/2.0" + eol;
    for (const std::string& h : headers)
        text += h + eol;
    return text + eol;
}

const std::vector<std::string> kFull = {
    "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport",
    "From: <sip:peer@127.0.0.1>;tag=a",
    "To: <sip:server@127.0.0.1>",
    "Call-ID: c1",
    "CSeq: 1 OPTIONS",
    "Content-Length: 0",
};

// The same request in compact forms and odd letter case.
const std::vector<std::string> kCompact = {
    "v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport",
    "F: <sip:peer@127.0.0.1>;tag=a",
    "t: <sip:server@127.0.0.1>",
    "I: c1",
    "cseq: 1 OPTIONS",
    "l: 0",
};

const std::vector<std::string> kOddCase = {
    "VIA: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport",
    "fROM: <sip:peer@127.0.0.1>;tag=a",
    "tO: <sip:server@127.0.0.1>",
    "cAlL-iD: c1",
    "CSEQ: 1 OPTIONS",
    "Content-LENGTH: 0",
};

// Takes the list by value, so the shared baseline stays unchanged. index must be below the list's
// size.
std::vector<std::string> Without(std::vector<std::string> headers, std::size_t index)
{
    headers.erase(headers.begin() + static_cast<long>(index));
    return headers;
}

std::vector<std::string> With(std::vector<std::string> headers, std::size_t index, const std::string& line)
{
    headers[index] = line;
    return headers;
}

// Adds at the end, so a repeated header comes after the original.
std::vector<std::string> Plus(std::vector<std::string> headers, const std::string& line)
{
    headers.push_back(line);
    return headers;
}

// reason is both the switch and the expected text: null means the request must pass.
struct FaultCase {
    const char* name;
    std::vector<std::string> headers;
    const char* reason;                          // nullptr: no fault
};

TEST(SipRequestFault, TellsTheCheckedHeadersByFullCompactAndOddCaseNames)
{
    const char* const kMissing[] = {"Missing Via", "Missing From", "Missing To", "Missing Call-ID", "Missing CSeq"};
    // Some values need care. Port 70000 is above the largest port, 65535, so it is a fault in the
    // second Via value but plain text inside quotes. The zero byte is joined on as a char, because
    // a literal converted to std::string would end at it.
    std::vector<FaultCase> cases = {
        {"full", kFull, nullptr},
        {"compact", kCompact, nullptr},
        {"odd_case", kOddCase, nullptr},
        // Names near the checked ones are other headers: they count for nothing.
        {"near_names_beside",
         Plus(Plus(Plus(Plus(kFull, "Tox: a"), "Vias: b"), "Call-IDs: c"), "Content-Lengthy: 4"), nullptr},
        {"near_via", With(kFull, 0, "Vib: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1"), "Missing Via"},
        {"near_from", With(kFull, 1, "Fro: <sip:peer@127.0.0.1>;tag=a"), "Missing From"},
        {"near_to", With(kFull, 2, "Tp: <sip:server@127.0.0.1>"), "Missing To"},
        {"near_call_id", With(kFull, 3, "Call-IE: c1"), "Missing Call-ID"},
        {"near_cseq", With(kFull, 4, "CSeX: 1 OPTIONS"), "Missing CSeq"},
        {"compact_e_is_no_name", With(kCompact, 0, "e: SIP/2.0/UDP 127.0.0.1:5070"), "Missing Via"},
        {"to_twice", Plus(kFull, "t: <sip:other@127.0.0.1>"), "Duplicate To"},
        {"from_twice", Plus(kCompact, "From: <sip:peer@127.0.0.1>;tag=b"), "Duplicate From"},
        {"call_id_twice", Plus(kFull, "i: c2"), "Duplicate Call-ID"},
        {"cseq_twice", Plus(kCompact, "CSeq: 2 OPTIONS"), "Duplicate CSeq"},
        {"length_twice", Plus(kFull, "l: 0"), "Duplicate Content-Length"},
        {"compact_length_checked", With(kCompact, 5, "l: zero"), "Bad Content-Length"},
        {"second_via_value_checked",
         With(kCompact, 0, "v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1, SIP/2.0/UDP 127.0.0.2:70000"),
         "Bad Via Port"},
        {"comma_in_quotes_is_no_split",
         With(kFull, 0, "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;x=\"a, b:70000\""), nullptr},
        {"zero_byte_in_compact_to", With(kCompact, 2, std::string("t: \"a\\") + '\0' + "b\" <sip:s@127.0.0.1>"),
         "Zero Byte In To"},
    };
    // Index i picks both the dropped header and its message: 0 drops Via and expects "Missing
    // Via". The loop stops before index 5, Content-Length, which has no entry in kMissing.
    for (std::size_t i = 0; i < 5; ++i) {
        cases.push_back({"full_without", Without(kFull, i), kMissing[i]});
        cases.push_back({"compact_without", Without(kCompact, i), kMissing[i]});
    }
    // Lines may end in CR LF, LF or CR alone, and a line that starts with
    // white space continues the one before.
    cases.push_back({"folded_cseq", With(kFull, 4, "CSeq: 1\r\n OPTIONS"), nullptr});
    cases.push_back({"folded_to_is_one_to", With(kFull, 2, "To: <sip:server@127.0.0.1>\r\n\t;x=1"), nullptr});
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        for (const FaultCase& c : cases) {
            // eol[1] is the terminating zero for a lone CR, which tells it from CR LF.
            SCOPED_TRACE(std::string(c.name) + (eol[0] == '\n' ? " LF" : eol[1] ? " CRLF" : " CR"));
            std::vector<std::string> headers = c.headers;
            for (std::string& h : headers) {
                // Line breaks inside folded headers are rewritten to the ending under test.
                // Searching on from at + 1 matters when eol is CR LF itself: the replacement
                // leaves the same text, and a search from at would find it forever.
                for (std::size_t at = h.find("\r\n"); at != std::string::npos; at = h.find("\r\n", at + 1))
                    h.replace(at, 2, eol);
            }
            const std::string text = RequestWith(headers, eol);
            int status = 0;
            const char* reason = nullptr;
            // The length is passed explicitly, so a zero byte in a header does not cut the request
            // short.
            const bool fault = sip_request_fault(text.data(), text.size(), true, status, reason);
            if (!c.reason) {
                EXPECT_FALSE(fault) << reason;
                continue;
            }
            ASSERT_TRUE(fault);
            EXPECT_EQ(status, 400);
            // Compares the characters, not the pointers.
            EXPECT_STREQ(reason, c.reason);
        }
    }
}

// The answer marks the first value of the first Via line, compact or not,
// and keeps the rest of that line and the other lines as they came.
TEST(SipFaultAnswer, MarksTheFirstViaValueAndEchoesTheRest)
{
    // Builds two Via lines, the first with two values, so the answer can show that just the very
    // first value is marked.
    const std::string text =
        RequestWith(With(Plus(kCompact, "v: SIP/2.0/UDP 10.0.0.9:5090;branch=z9hG4bK3"), 0,
                         "v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport, SIP/2.0/UDP 10.0.0.8:5080;branch=z9hG4bK2"));
    std::string answer;
    // Port 5071 differs from the 5070 in the Via, so the rport value in the answer can be traced
    // to this argument.
    ASSERT_TRUE(sip_fault_answer(text.data(), text.size(), 400, "Bad Request", "127.0.0.1", 5071, "tt", answer));
    // The To line gains the given tag, and the request's "l: 0" is not echoed; one Content-Length
    // line closes the answer instead.
    EXPECT_EQ(answer,
              "SIP/2.0 400 Bad Request\r\n"
              "v: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1;rport=5071;received=127.0.0.1, "
              "SIP/2.0/UDP 10.0.0.8:5080;branch=z9hG4bK2\r\n"
              "F: <sip:peer@127.0.0.1>;tag=a\r\n"
              "t: <sip:server@127.0.0.1>;tag=tt\r\n"
              "I: c1\r\n"
              "cseq: 1 OPTIONS\r\n"
              "v: SIP/2.0/UDP 10.0.0.9:5090;branch=z9hG4bK3\r\n"
              "Content-Length: 0\r\n\r\n");
}

}  // namespace

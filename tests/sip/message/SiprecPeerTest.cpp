// The SIPREC bodies against independent parsers: xmllint (libxml2) for the
// metadata, Python's email package for the multipart framing and its
// ElementTree for what the escaped party texts read back as.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/CMediaCryptoSDES.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CPacketBuildREC.h"
#include "sip/message/sip_xml.h"
#include "tests/support/PeerTools.h"

namespace {

using Outcome = quortest::ShellResult;   // output: stdout and stderr

Outcome Execute(const std::string& command)
{
    // Error output is merged in, so complaints reach the failure messages and XmlLint can test for
    // silence.
    return quortest::RunShell(command + " 2>&1");
}

std::string Hex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    // Hex keeps each expected text on one line of the file even when it contains line breaks or
    // invalid bytes. An empty text becomes an empty line.
    std::string out;
    // Read as unsigned, since a negative char would index in front of the digits. The byte 0xE9
    // gives 14 and 9, written "e9".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Parses the INVITE body as the multipart/mixed entity of its content type,
// checks the two parts, then reads the participants' names and addresses
// out of the metadata and compares them with the expected texts (hex UTF-8).
const char* kEmailCheck = R"PY(
import email, email.policy, sys, binascii
import xml.etree.ElementTree as ET
body = open(sys.argv[1], 'rb').read()
expected = [binascii.unhexlify(x).decode('utf-8') for x in open(sys.argv[2]).read().split('\n')[:-1]]
msg = email.message_from_bytes(
    b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=unique-boundary-1\r\n\r\n' + body,
    policy=email.policy.compat32)
assert msg.is_multipart(), 'not multipart'
assert not msg.defects, 'defects: %r' % msg.defects
parts = msg.get_payload()
assert len(parts) == 2, 'parts: %d' % len(parts)
for p in parts:
    assert not p.defects, 'part defects: %r' % p.defects
assert parts[0].get_content_type() == 'application/sdp', parts[0].get_content_type()
assert parts[1].get_content_type() == 'application/rs-metadata+xml', parts[1].get_content_type()
assert parts[1]['Content-Disposition'] == 'recording-session', parts[1]['Content-Disposition']
sdp = parts[0].get_payload(decode=True)
assert sdp.startswith(b'v=0\r\n') and sdp.count(b'm=audio ') == 2, sdp
ns = {'r': 'urn:ietf:params:xml:ns:recording'}
root = ET.fromstring(parts[1].get_payload(decode=True))
got = []
for p in root.findall('r:participant', ns):
    nid = p.find('r:nameID', ns)
    got += [nid.find('r:name', ns).text or '', nid.get('aor')]
assert len(root.findall('r:stream', ns)) == 2
assert got == expected, 'got %r expected %r' % (got, expected)
print('ok')
)PY";

class SiprecPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("xmllint"), "xmllint");
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled("/usr/bin/python3"), "/usr/bin/python3");
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // has chosen.
        char dir[] = "/tmp/siprec-peer-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
        // The temporary stream closes at the end of the statement, so the script is completely on
        // disk before a test runs it.
        std::ofstream(m_dir + "/check.py") << kEmailCheck;
    }
    void TearDown() override { Execute("rm -rf '" + m_dir + "'"); }

    // Replaces an earlier file of the same name and returns the path, so that a call can stand
    // inside the command that reads the file.
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = m_dir + "/" + name;
        // Binary mode, so that line breaks and invalid bytes reach the tools unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // xmllint's verdict: well-formed with no namespace error either.
    bool XmlLint(const std::string& xml, std::string* report = nullptr)
    {
        Outcome r = Execute("xmllint --noout '" + Write("doc.xml", xml) + "'");
        if (report)
            *report = r.output;
        // The exit status alone is not enough: xmllint can report a namespace error, such as an
        // undeclared prefix, and still exit with 0. Any output therefore counts as a failure.
        return r.status == 0 && r.output.empty();
    }
    static std::string Metadata(const std::string& body)
    {
        std::size_t at = body.find("Content-Disposition: recording-session\r\n\r\n");
        // Searched from the back, so that a delimiter inside a party text could not cut the
        // metadata short.
        std::size_t end = body.rfind("\r\n--unique-boundary-1--\r\n");
        // An empty result is no XML document, so bad framing shows up as a failed xmllint check.
        if (at == std::string::npos || end == std::string::npos)
            return {};
        // The length of the text found: 38 characters of header and 4 for its line end and the
        // blank line.
        at += 42;
        return body.substr(at, end - at);
    }

    CQuorScopedArena m_arena;
    std::string m_dir;
};

// One party as handed to BuildBody, with the texts expected back. They differ only where a byte or
// character cannot be kept in XML.
struct Party {
    const char* name;
    std::string user;
    std::string address;
    std::string userRead;       // what an XML parser reads back
    std::string addressRead;
};

// Must stay ahead of kParties, whose entries are put together from it at startup; globals of one
// file are initialised in order.
const std::string kFFFD = "\xEF\xBF\xBD";
// Valid texts must come back unchanged, including a tab or line break in an address. That works
// only because these are written as character references: an XML parser turns a raw one in an
// attribute into a space. For invalid bytes, "caf\xE9 \xFF" reads back with one U+FFFD for each.
const Party kParties[] = {
    {"markup_and_quotes", "Eve <evil> & \"friends\" 'x'", "sip:eve@example.com;tag=\"<&>\"",
     "Eve <evil> & \"friends\" 'x'", "sip:eve@example.com;tag=\"<&>\""},
    {"element_injection", "</name></nameID><participant id=\"x\">", "\"/><x a=\"", "</name></nameID><participant id=\"x\">",
     "\"/><x a=\""},
    {"non_ascii", "Zo\xC3\xAB \xC3\x91" "and\xC3\xBA \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x8E\xB5",
     "sip:%C3%AB@\xE4\xBE\x8B\xE3\x81\x88.jp", "Zo\xC3\xAB \xC3\x91" "and\xC3\xBA \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x8E\xB5",
     "sip:%C3%AB@\xE4\xBE\x8B\xE3\x81\x88.jp"},
    {"not_utf8", "caf\xE9 \xFF", "sip:\xC0\xAF@h", "caf" + kFFFD + " " + kFFFD, "sip:" + kFFFD + kFFFD + "@h"},
    {"controls", std::string("a\x01\x07") + "b", "sip:a@h\tx", "a" + kFFFD + kFFFD + "b", "sip:a@h\tx"},
    {"cdata_and_comment", "]]><!-- x -->", "&amp;&#0;", "]]><!-- x -->", "&amp;&#0;"},
    {"mime_delimiter", "x\r\n--unique-boundary-1--\r\n", "\r\n--unique-boundary-1\r\nContent-Type: text/plain",
     "x\r\n--unique-boundary-1--\r\n", "\r\n--unique-boundary-1\r\nContent-Type: text/plain"},
    {"empty", "", "", "", ""},
};

TEST_F(SiprecPeer, HostilePartiesStayWellFormedAndReadBack)
{
    CQuorCodecList codecs;
    codecs.Parse("32");
    for (const Party& first : kParties) {
        // The next row serves as second party and the last row wraps round to the first: with 8
        // rows, index 7 gives (7 + 1) % 8 = 0. Every row is so tested in both positions.
        const Party& second = kParties[(&first - kParties + 1) % std::size(kParties)];
        SCOPED_TRACE(first.name);
        CPacketBuildREC rec;
        CQuorString out;
        ASSERT_TRUE(rec.BuildBody(first.user.c_str(), first.address.c_str(), second.user.c_str(),
                                  second.address.c_str(), "", "sendonly", "192.0.2.5", "192.0.2.5", 6000, codecs,
                                  CMediaCryptoSDES(), out));
        std::string body(out.GetBuffer());
        std::string report;
        EXPECT_TRUE(XmlLint(Metadata(body), &report)) << report << Metadata(body);

        // Name and address of the first party, then of the second, the order in which the script
        // collects them. The last line break is needed, because the script drops whatever follows
        // the final one.
        std::string expected = Hex(first.userRead) + "\n" + Hex(first.addressRead) + "\n" + Hex(second.userRead) +
                               "\n" + Hex(second.addressRead) + "\n";
        // Both Write calls run while the command is being put together, so the files exist before
        // Python starts.
        Outcome r = Execute("/usr/bin/python3 '" + m_dir + "/check.py' '" + Write("body.bin", body) + "' '" +
                        Write("expected.txt", expected) + "'");
        EXPECT_EQ(r.status, 0) << r.output << body;

        // Taken from the same builder, so the stop metadata has to escape the same hostile texts.
        // It is plain XML and goes to xmllint whole.
        CQuorString stop;
        ASSERT_TRUE(rec.BuildStopMetadata(stop));
        EXPECT_TRUE(XmlLint(std::string(stop.GetBuffer()), &report)) << report;
    }
}

// The fragment check against libxml2: a fragment placed in an element must be
// accepted exactly when xmllint finds the document well-formed.
TEST_F(SiprecPeer, FragmentCheckAgreesWithXmlLint)
{
    // No verdict is listed beside the texts, since xmllint supplies it. They cover entities,
    // character references, namespaces, attributes, comments, CDATA, processing instructions and
    // invalid bytes, in accepted and in refused forms.
    const char* fragments[] = {
        "",
        "plain text",
        "<a/>",
        "<a>x</a><b y='1' z=\"2\"/>",
        "<extensiondata xmlns:x=\"urn:e\"><x:callingParty>true</x:callingParty></extensiondata>",
        "<x:a xmlns:x=\"urn:e\" x:b=\"1\"/>",
        "<a xml:lang=\"en\">hi</a>",
        "<a xmlns=\"urn:other\"><b/></a>",
        "<!-- note --><a/>",
        "<![CDATA[<not markup> & ]]>",
        "&lt;&gt;&amp;&quot;&apos;&#65;&#x42;",
        "Zo\xC3\xAB \xE5\xB1\xB1",
        "<\xC3\xA9l\xC3\xA9ment/>",
        "<a\n b = 'x'\n/>",
        "<a>",
        "</a>",
        "<a></b>",
        "<a><b></a></b>",
        "a & b",
        "a < b",
        "&nbsp;",
        "&#0;",
        "&#xD800;",
        "&#x110000;",
        "&#;",
        "<x:a/>",
        "<a x:b='1'/>",
        "<x:a xmlns:x=''/>",
        "<a b='1' b='2'/>",
        "<a xmlns:p='u' xmlns:q='u' p:b='1' q:b='2'/>",
        "<a b='<'/>",
        "<a b='&'/>",
        "<a b=1/>",
        "<a b='1'c='2'/>",
        "<a b/>",
        "<1a/>",
        "<a:/>",
        "<:a/>",
        "<a:b:c xmlns:a='u'/>",
        "<!-- a -- b -->",
        "<!-- a --->",
        "<!-- open",
        "<![CDATA[open",
        "]]>",
        "<?pi x?>",
        "<?pi?><a/>",
        "<?xml version='1.0'?>",
        "<?XmL x?>",
        "<?pi",
        "<?pix?>",
        "<?a:b x?>",
        "<!DOCTYPE a>",
        "caf\xE9",
        "\x01",
        "\xEF\xBF\xBE",
        "<a>\xF4\x90\x80\x80</a>",
    };
    for (const char* fragment : fragments) {
        SCOPED_TRACE(fragment);
        std::string report;
        // The wrapper declares a default namespace but no prefix, so a fragment must declare its
        // own, as "<x:a/>" fails to do. It also puts the fragment behind the document's start,
        // where an XML declaration is no longer allowed.
        bool lint = XmlLint(std::string("<?xml version='1.0' encoding='UTF-8'?><r xmlns='urn:ietf:params:xml:ns:recording'>") +
                                fragment + "</r>",
                            &report);
        EXPECT_EQ(sip_xml_is_fragment(fragment), lint) << report;
    }
    // As XML this fragment is well-formed, so xmllint cannot judge it; it is refused because it
    // holds the delimiter given as second argument. The next line shows that other text with
    // leading dashes passes.
    EXPECT_FALSE(sip_xml_is_fragment("<a>\r\n--unique-boundary-1--\r\n</a>", "--unique-boundary-1"));
    EXPECT_TRUE(sip_xml_is_fragment("<a>--other</a>", "--unique-boundary-1"));
}

TEST_F(SiprecPeer, ExtensionTextsGiveWellFormedMetadata)
{
    // Usable and unusable texts are mixed on purpose: either way the body must be built and be
    // well-formed. The forged participant would balance once placed inside a participant element,
    // so it can only be caught by checking the text on its own.
    const char* texts[] = {
        "<extensiondata xmlns:x=\"urn:example:ext\"><x:tenant>42</x:tenant></extensiondata>",
        "<x:tenant>42</x:tenant>",
        "<a>",
        "a & b",
        "</participant><participant id='forged'>",
        "<a>\r\n--unique-boundary-1--\r\n</a>",
        "caf\xE9",
    };
    CQuorCodecList codecs;
    codecs.Parse("3");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CPacketBuildREC rec;
        rec.SetExtData(text);
        CQuorString out;
        ASSERT_TRUE(rec.BuildBody("a", "sip:a@h", "b", "sip:b@h", "", "sendonly", "192.0.2.5", "192.0.2.5", 6000,
                                  codecs, CMediaCryptoSDES(), out));
        std::string body(out.GetBuffer());
        std::string report;
        EXPECT_TRUE(XmlLint(Metadata(body), &report)) << report;
        // The expected parties are the plain a and b for every text, so an extension that added or
        // changed a participant would fail here.
        Outcome r = Execute("/usr/bin/python3 '" + m_dir + "/check.py' '" + Write("body.bin", body) + "' '" +
                        Write("expected.txt", Hex("a") + "\n" + Hex("sip:a@h") + "\n" + Hex("b") + "\n" + Hex("sip:b@h") + "\n") +
                        "'");
        EXPECT_EQ(r.status, 0) << r.output;
    }
}

}  // namespace

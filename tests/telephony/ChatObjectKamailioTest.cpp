// Presence through a line to kamailio with its presence and presence_xml
// modules (tables in db_text files the test writes), on 127.0.0.1: a phone's
// subscription relayed by the host through the chat object, kamailio's
// answer and NOTIFY reaching the phone as kamailio sent them and the
// phone's 200 going back; and a subscription of the host's own, whose
// NOTIFYs are answered 200. The phone is sipp over UDP and over TCP.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/telephony/ChatPeerSupport.h"

using namespace quor_test;

namespace {

// Runs a real kamailio beside the fixture's SIP server and checks what passes between them. SetUp
// starts kamailio, publishes carol's state to it and adds the line both tests subscribe through,
// in that order, since the line needs kamailio's port and a NOTIFY needs a document to carry. The
// relay test compares kamailio's messages in the wire log with those in sipp's own trace, so a
// change made on the way through shows as a difference. The other test has no phone and reads just
// the event log and the wire log.
constexpr const char* kKamailio = "/usr/sbin/kamailio";

// The messages a sipp message trace (-trace_msg) shows as received, each cut
// at the end its Content-Length gives.
std::vector<std::string> ReceivedBySipp(const std::string& trace)
{
    // A message counts when its headers end in a blank CRLF line; an entry cut short before that
    // ends the scan, and what was gathered so far is returned. The search resumes one character
    // past the last marker.
    std::vector<std::string> out;
    for (auto at = trace.find(" message received ["); at != std::string::npos;
         at = trace.find(" message received [", at + 1)) {
        // sipp's own line about the message ends in bare newlines, while the SIP headers end in
        // CRLF pairs, so the two searches can't take one for the other.
        const auto start = trace.find("\n\n", at);
        if (start == std::string::npos)
            break;
        const auto head = trace.find("\r\n\r\n", start + 2);
        if (head == std::string::npos)
            break;
        // The length keeps the closing CRLFCRLF. With start 100 and head 400 the headers are the
        // 302 characters from 102 up to 404.
        const std::string headers = trace.substr(start + 2, head + 4 - start - 2);
        const std::string length = Header(headers, "Content-Length");
        // No Content-Length means no body. In the example above a length of 50 makes the copy
        // below 352 characters, which leaves out whatever sipp wrote after the message.
        const std::size_t size = length.empty() ? 0 : std::stoul(length);
        out.push_back(trace.substr(start + 2, head + 4 - start - 2 + size));
    }
    return out;
}

// The sipp field goes to sipp's -t option as it stands, and its first letter also tells the relay
// test whether the phone uses TCP.
struct TransportCase {
    const char* name;
    const char* sipp;
};
constexpr TransportCase kTransports[] = {{"udp", "u1"}, {"tcp", "t1"}};

class ChatKamailio : public ChatPeer {
protected:
    void SetUp() override
    {
        // Both tools are checked before the base fixture and kamailio are started.
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(kKamailio), kKamailio);
        QUOR_REQUIRE_PEER_TOOL(quortest::ToolInstalled(quortest::kSipp), quortest::kSipp);
        ChatPeer::SetUp();
        ASSERT_TRUE(StartKamailio());
        // carol publishes her state, so the NOTIFYs carry a document.
        quortest::SippRun publish(dir.Path());
        // The publisher uses UDP in both transport cases because kamailio runs with TCP disabled.
        // Run returns once sipp has ended, so carol's state has been sent before a test
        // subscribes.
        EXPECT_EQ(0, publish.Run("127.0.0.1:" + std::to_string(kamPort) + " -sf " +
                                 Scenario("uac-publish-presence.xml") + " -s carol -t u1 -m 1 -p " +
                                 std::to_string(quortest::FreeLoopbackPort(false))))
            << publish.Logs();
        // An ASSERT inside the lambda leaves just the lambda, so a line that fails to be added
        // marks the test failed without stopping SetUp at this point. The host's leg to kamailio
        // goes over this line whatever transport the phone uses.
        OnLayer([&] {
            ASSERT_TRUE(line->AddLine("Presence-Line", 0, "", "agent", "agent", "pw", "127.0.0.1", "127.0.0.1",
                                      kamPort, "", 0, ""))
                << line->GetLastError();
        });
    }
    void TearDown() override
    {
        // The log is printed before the base TearDown, while the test's directory is still in use.
        if (HasFailure())
            std::cerr << "kamailio log:\n" << kamailio.Log() << "\n";
        // GoogleTest calls TearDown even when SetUp stopped early, so kamailio may not have been
        // started.
        if (kamailio.Running())
            kamailio.Terminate(std::chrono::seconds(10));
        ChatPeer::TearDown();
    }
    bool StartKamailio()
    {
        // Both db_url settings below point at this directory, and db_text takes each file in it as
        // a table named after the file.
        const auto db = dir.Path() / "db";
        std::filesystem::create_directories(db);
        // The tables the presence modules use, in db_text's header format,
        // and the version rows they check at start.
        const std::pair<const char*, const char*> tables[] = {
            {"presentity", "id(int,auto) username(string) domain(string) event(string) etag(string) expires(int) "
                           "received_time(int) body(string) sender(string) priority(int) ruid(string,null) \n"},
            {"active_watchers",
             "id(int,auto) presentity_uri(string) watcher_username(string) watcher_domain(string) to_user(string) "
             "to_domain(string) event(string) event_id(string,null) to_tag(string) from_tag(string) callid(string) "
             "local_cseq(int) remote_cseq(int) contact(string) record_route(string,null) expires(int) status(int) "
             "reason(string,null) version(int) socket_info(string) local_contact(string) from_user(string) "
             "from_domain(string) updated(int) updated_winfo(int) flags(int) user_agent(string,null) \n"},
            {"watchers", "id(int,auto) presentity_uri(string) watcher_username(string) watcher_domain(string) "
                         "event(string) status(int) reason(string,null) inserted_time(int) \n"},
            {"xcap", "id(int,auto) username(string) domain(string) doc(string) doc_type(int) etag(string) "
                     "source(int) doc_uri(string) port(int) \n"},
            {"version", "id(int,auto) table_name(string) table_version(int) \n0:presentity:5\n"
                        "0:active_watchers:12\n0:watchers:3\n0:xcap:4\n"},
        };
        // Each stream is a temporary that closes at the end of its statement, so the tables are
        // complete on disk before kamailio reads them.
        for (const auto& [name, text] : tables)
            std::ofstream(db / name) << text;
        // The port has to be known before the configuration is written, as the listen line carries
        // it. SetUp later gives the same port to the publisher and the line.
        kamPort = quortest::FreeLoopbackPort(false);
        const auto cfg = dir.Path() / "kamailio.cfg";
        // PUBLISH and SUBSCRIBE get a transaction before the presence handlers run, and it is
        // released before exit. An ACK ends without a reply because SIP has no answer to it; other
        // methods get 405, so an unexpected request shows up in the wire log.
        std::ofstream(cfg) << "#!KAMAILIO\n"
                              "debug=2\nlog_stderror=yes\nchildren=1\ndisable_tcp=yes\nauto_aliases=no\n"
                              "listen=udp:127.0.0.1:"
                           << kamPort << "\nalias=\"127.0.0.1\"\n"
                           << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
                              "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
                              "loadmodule \"textops.so\"\nloadmodule \"db_text.so\"\n"
                              "loadmodule \"presence.so\"\nloadmodule \"presence_xml.so\"\n"
                              "modparam(\"presence\", \"db_url\", \"text://"
                           << db.string() << "\")\nmodparam(\"presence_xml\", \"db_url\", \"text://" << db.string()
                           << "\")\n"
                              // No authorization documents: every watcher is allowed.
                              "modparam(\"presence_xml\", \"force_active\", 1)\n"
                              "modparam(\"presence\", \"subs_db_mode\", 0)\n"
                              "request_route {\n"
                              "  if (is_method(\"PUBLISH|SUBSCRIBE\")) {\n"
                              "    if (!t_newtran()) { sl_reply_error(); exit; }\n"
                              "    if (is_method(\"PUBLISH\")) { handle_publish(); } else { handle_subscribe(); }\n"
                              "    t_release();\n"
                              "    exit;\n"
                              "  }\n"
                              "  if (is_method(\"ACK\")) exit;\n"
                              "  sl_send_reply(\"405\", \"Method Not Allowed\");\n"
                              "}\n";
        // With -DD kamailio stays in the foreground, so the process held here is the one TearDown
        // terminates, and -E sends its log to stderr.
        if (!kamailio.Start({kKamailio, "-f", cfg.string(), "-DD", "-E", "-Y", dir.Path().string()},
                            dir.Path() / "kamailio.log", true))
            return false;
        // A process that has started may not be listening yet; without this wait the publisher
        // could send to a closed port.
        return WaitUntil([&] { return quortest::LoopbackPortTaken(false, kamPort); });
    }

    quortest::PeerProcess kamailio;
    // Stays -1 until StartKamailio picks a port.
    int kamPort = -1;
};

// The parameter is added here and not in the base, so the host's own subscription, which involves
// no phone, runs once instead of once per transport.
class ChatKamailioRelay : public ChatKamailio, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(ChatKamailioRelay, TheTargetsAnswerAndNotifyReachTheSubscriberAndItsAnswerGoesBack)
{
    const bool stream = GetParam().sipp[0] == 't';
    // The name has to match the line added in SetUp.
    OnLayer([&] { chat->relayLine = "Presence-Line"; });
    const auto trace = dir.Path() / "subscriber-messages.log";
    quortest::SippRun phone(dir.Path());
    // The 3600 given as the expires key is not the expiry checked below: the subscription is
    // expected to ask for 600.
    const int rc = phone.Run("127.0.0.1:" + std::to_string(stream ? tcpPort : udpPort) + " -sf " +
                             Scenario("uac-subscribe-relay.xml") + " -t " + GetParam().sipp +
                             " -key expires 3600 -m 1 -trace_msg -message_file " + trace.string() + " -p " +
                             std::to_string(quortest::FreeLoopbackPort(stream)));
    EXPECT_EQ(0, rc) << phone.Logs();

    // The host heard the request with the phone's expiry and relayed it.
    const auto requests = log.Of("EvtSubscribeRequest");
    ASSERT_EQ(1u, requests.size());
    const auto open = requests[0].find('(');
    // In "EvtSubscribeRequest(5,alice,carol,0,alice)" the parenthesis is at 19 and the first comma
    // at 21, so one character from 20 is taken, giving "5".
    const std::string id = requests[0].substr(open + 1, requests[0].find(',') - open - 1);
    EXPECT_EQ("EvtSubscribeRequest(" + id + ",alice,carol,0,alice)", requests[0]);
    EXPECT_EQ(std::vector<std::string>{"OnSubscribeRequestUser(" + id + ",alice,600)"},
              log.Of("OnSubscribeRequestUser"));
    EXPECT_TRUE(log.Of("RelayFailed").empty());

    // Our SUBSCRIBE asked kamailio for the phone's own expiry.
    const auto subscribes = wire->Of(true, "SUBSCRIBE sip:carol@127.0.0.1:" + std::to_string(kamPort), "SUBSCRIBE");
    // The size is asserted before element 0 is read, and a resent or repeated SUBSCRIBE would fail
    // here as well.
    ASSERT_EQ(1u, subscribes.size());
    EXPECT_EQ("600", Header(subscribes[0].text, "Expires"));
    EXPECT_EQ("presence", Header(subscribes[0].text, "Event"));

    // kamailio's answer and NOTIFY, as they came to us.
    const auto answers = wire->Of(false, "SIP/2.0 ", "SUBSCRIBE", kamPort);
    ASSERT_EQ(1u, answers.size());
    const auto notifies = wire->Of(false, "NOTIFY ", "NOTIFY", kamPort);
    ASSERT_EQ(1u, notifies.size());
    const std::string& targetNotify = notifies[0].text;
    // Without this check two empty bodies would pass the comparison further down.
    ASSERT_FALSE(Body(targetNotify).empty()) << "carol's published document";

    // And as the phone got them.
    std::string subscribeAnswer, phoneNotify;
    // The last match wins, so a final answer replaces a provisional one. The CSeq test keeps out
    // answers to other requests the phone may have sent.
    for (const std::string& m : ReceivedBySipp(quortest::ReadText(trace))) {
        if (StartLine(m).rfind("SIP/2.0 ", 0) == 0 && Header(m, "CSeq").find("SUBSCRIBE") != std::string::npos)
            subscribeAnswer = m;
        else if (StartLine(m).rfind("NOTIFY ", 0) == 0)
            phoneNotify = m;
    }
    ASSERT_FALSE(subscribeAnswer.empty()) << quortest::ReadText(trace);
    ASSERT_FALSE(phoneNotify.empty()) << quortest::ReadText(trace);
    EXPECT_EQ(StartLine(answers[0].text), StartLine(subscribeAnswer)) << "the same status and reason";
    EXPECT_EQ(Header(targetNotify, "Subscription-State"), Header(phoneNotify, "Subscription-State"));
    EXPECT_EQ(Header(targetNotify, "Content-Type"), Header(phoneNotify, "Content-Type"));
    EXPECT_EQ(Body(targetNotify), Body(phoneNotify));
    EXPECT_EQ("presence", Header(phoneNotify, "Event"));

    // The phone's 200 went back to kamailio on its NOTIFY.
    ASSERT_TRUE(WaitUntil([&] { return !wire->Of(true, "SIP/2.0 200 OK", "NOTIFY", kamPort).empty(); }));
    const auto back = wire->Of(true, "SIP/2.0 200 OK", "NOTIFY", kamPort);
    ASSERT_EQ(1u, back.size());
    // CSeq and Call-ID together tie the 200 to kamailio's own NOTIFY and not to the copy sent to
    // the phone.
    EXPECT_EQ(Header(targetNotify, "CSeq"), Header(back[0].text, "CSeq"));
    EXPECT_EQ(Header(targetNotify, "Call-ID"), Header(back[0].text, "Call-ID"));
    OnLayer([&] { ASSERT_TRUE(wire->SetDiagnosticLog(false, false)); });
    ExpectSentSipIsClean();
}

// The case name becomes the suffix, so the runs end in /udp and /tcp.
INSTANTIATE_TEST_SUITE_P(Sipp, ChatKamailioRelay, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatKamailio, TheHostsOwnSubscriptionAnswersItsNotify)
{
    // This is also the value a failed send returns, so the assertion below catches both a refusal
    // and a lambda that did not run.
    std::uint32_t id = 0xFFFFFFFFu;
    OnLayer([&] { id = chat->SendReqSubscribe("", "carol", 1, "Presence-Line"); });
    ASSERT_NE(0xFFFFFFFFu, id) << chat->GetLastError();
    // The event log prints ids as signed 32-bit numbers: 0x80000001 would appear as -2147483647.
    const std::string sid = std::to_string(static_cast<std::int32_t>(id));
    EXPECT_TRUE(log.WaitFor("OnSubscribeSuccess(" + sid + ")"));
    // Our answer can't precede the NOTIFY it answers, so once it is logged the NOTIFY can be
    // looked up without a further wait.
    ASSERT_TRUE(WaitUntil([&] { return !wire->Of(true, "SIP/2.0 ", "NOTIFY", kamPort).empty(); }));
    OnLayer([&] { ASSERT_TRUE(wire->SetDiagnosticLog(false, false)); });

    const auto subscribes = wire->Of(true, "SUBSCRIBE sip:carol@127.0.0.1:" + std::to_string(kamPort), "SUBSCRIBE");
    ASSERT_EQ(1u, subscribes.size());
    // SendReqSubscribe takes no expiry, so this figure comes from our side, unlike the phone's 600
    // in the relay test.
    EXPECT_EQ("3600", Header(subscribes[0].text, "Expires"));
    EXPECT_EQ("multipart/related, application/rlmi+xml, application/pidf+xml", Header(subscribes[0].text, "Accept"));
    const auto notifies = wire->Of(false, "NOTIFY ", "NOTIFY", kamPort);
    ASSERT_GE(notifies.size(), 1u);
    const auto answers = wire->Of(true, "SIP/2.0 ", "NOTIFY", kamPort);
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("SIP/2.0 200 OK", StartLine(answers[0].text));
    EXPECT_EQ(Header(notifies[0].text, "CSeq"), Header(answers[0].text, "CSeq"));
    EXPECT_EQ(Header(notifies[0].text, "Call-ID"), Header(answers[0].text, "Call-ID"));
    // The shared Call-ID shows that the NOTIFY belongs to this subscription; the two checks above
    // then link our 200 to that NOTIFY.
    EXPECT_EQ(Header(subscribes[0].text, "Call-ID"), Header(notifies[0].text, "Call-ID"));
    EXPECT_TRUE(log.Of("OnSubscribeFailed").empty());
    ExpectSentSipIsClean();
}

}  // namespace

// Two chat objects, each on a SIP-layer thread of its own with its own
// engine and SIP server, chatting through lines to each other over UDP on
// 127.0.0.1, both sending at once: every message is raised once at the
// other side, accepted there, and reported a success at its sender; each
// side's table empties. Under TSan the two layers, their server threads and
// the process-wide id and CSeq counters run side by side.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/telephony/ChatPeerSupport.h"

using namespace quor_test;

namespace {

constexpr int kMessages = 25;

// One side: a layer thread with the server objects a chat needs.
struct Side {
    LayerThread layer;
    CallLog log;
    std::unique_ptr<MainObject> main;
    std::unique_ptr<LineObject> line;
    std::unique_ptr<HostChat> chat;
    int port = -1;

    bool Run(const std::function<void()>& f) { return layer.Run(f); }
    bool Start()
    {
        if (!layer.Start())
            return false;
        return Run([&] {
            main = std::make_unique<MainObject>(log);
            line = std::make_unique<LineObject>(log);
            chat = std::make_unique<HostChat>(log);
            if (!main->Initialize(""))
                return;
            port = quortest::OpenOnAnyPort(false, [&](int any) { return main->OpenNetworkUDP("127.0.0.1", any); });
        });
    }
    void Stop()
    {
        Run([&] {
            chat.reset();
            line.reset();
            main.reset();
        });
        layer.Stop();
    }
    std::size_t Count(const std::string& prefix) const { return log.Of(prefix).size(); }
};

TEST(ChatTwoLayers, TwoChatObjectsChatAtOnce)
{
    Side a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_GT(a.port, 0);
    ASSERT_GT(b.port, 0);
    // Each side reaches the other through a line, and so knows where the
    // other's MESSAGEs come from.
    bool added = false;
    ASSERT_TRUE(a.Run([&] {
        added = a.line->AddLine("ToB", 0, "", "ann", "ann", "pw", "127.0.0.1", "127.0.0.1", b.port, "", 0, "");
    }));
    ASSERT_TRUE(added);
    ASSERT_TRUE(b.Run([&] {
        added = b.line->AddLine("ToA", 0, "", "ben", "ben", "pw", "127.0.0.1", "127.0.0.1", a.port, "", 0, "");
    }));
    ASSERT_TRUE(added);

    const auto chatter = [](Side& side, const char* lineName, const char* from, const char* to) {
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = "please accept me " + std::to_string(i);
            std::uint32_t id = 0xFFFFFFFFu;
            side.Run([&] { id = side.chat->SendChatMessageText(true, false, from, to, text.c_str(), 1, lineName); });
            EXPECT_NE(0xFFFFFFFFu, id);
        }
    };
    std::thread fromA([&] { chatter(a, "ToB", "ann", "ben"); });
    std::thread fromB([&] { chatter(b, "ToA", "ben", "ann"); });
    fromA.join();
    fromB.join();

    for (Side* side : {&a, &b}) {
        EXPECT_TRUE(WaitUntil([&] { return side->Count("EvtChatMessageSuccess") == kMessages; }, kChatBound))
            << side->Count("EvtChatMessageSuccess");
        EXPECT_TRUE(WaitUntil([&] { return side->Count("EvtChatMessageText") == kMessages; }, kChatBound))
            << side->Count("EvtChatMessageText");
        EXPECT_TRUE(side->log.Of("EvtChatMessageFailed").empty());
        EXPECT_TRUE(side->log.Of("EvtChatMessageTimeout").empty());
        EXPECT_TRUE(side->log.Of("AnswerFailed").empty());
    }
    // Every text came once, from the far end of the side's own line.
    for (int i = 0; i < kMessages; ++i) {
        const std::string text = ",please accept me " + std::to_string(i) + ",1,";
        std::size_t atA = 0, atB = 0;
        for (const std::string& e : a.log.Of("EvtChatMessageText"))
            atA += e.find(",ben,ann" + text + "ToB)") != std::string::npos;
        for (const std::string& e : b.log.Of("EvtChatMessageText"))
            atB += e.find(",ann,ben" + text + "ToA)") != std::string::npos;
        EXPECT_EQ(1u, atA) << i;
        EXPECT_EQ(1u, atB) << i;
    }
    for (Side* side : {&a, &b})
        side->Run([&] { EXPECT_EQ(0u, side->chat->GetEntryCount()) << "every object released"; });
    a.Stop();
    b.Stop();
}

}  // namespace

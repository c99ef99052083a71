// What the whole-call tests of the AI engine share: the engine with a
// recording owner, the stand-in AI service, and the SIP call's end of the
// audio pipe on a thread of its own, as the SIP half has it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/CQuorServerMainOpenAI.h"
#include "net/CQuorClientPipeLib.h"
#include "platform/MessageWindow.h"
#include "platform/Socket.h"
#include "tests/ai/DtlsTestSupport.h"
#include "tests/ai/RecordingOwner.h"
#include "tests/support/AiStandIn.h"

namespace aipeer {

using namespace std::chrono_literals;
using QuorServerOpenAI::CQuorServerMainOpenAI;
namespace qp = quor::platform;

// MakeRtp writes this into bytes 8 to 11 of its packets, so a packet that still carries the
// sender's own SSRC can be recognised.
inline constexpr std::uint32_t kForeignSsrc = 0x12345678;

// A plain text search, not a parser: the first match at any depth wins, the colon must follow the
// name directly, and escapes are left as they are. A missing field and an empty string both give
// "". With {"call":"c1","n":5}, "call" gives c1 and "n" gives 5.
inline std::string JsonField(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (at < line.size() && line[at] == '"') {
        const size_t end = line.find('"', at + 1);
        return line.substr(at + 1, end - at - 1);
    }
    // With neither a comma nor a brace left, end is npos and substr simply takes the rest of the
    // line.
    const size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

// Builds a 12-byte RTP header without CSRCs or extension, then a payload that depends only on seed
// and position, so a test can rebuild the bytes it expects. The default 160 bytes are 20 ms of
// payload type 0 (PCMU at 8 kHz).
inline std::vector<unsigned char> MakeRtp(std::uint16_t seq, std::uint32_t ts, int seed, std::size_t payload = 160)
{
    std::vector<unsigned char> p(12 + payload);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0, which puts the highest byte first, in network order.
        p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<unsigned char>(kForeignSsrc >> (24 - 8 * i));
    }
    // Seed 1 gives 31 + 12 * 7 = 115 for the first payload byte. Seeds that differ by a multiple
    // of 256 give the same payload.
    for (size_t i = 12; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>((seed * 31 + static_cast<int>(i) * 7) & 0xFF);
    return p;
}

// The caller must make sure that at + 3 lies inside p. Each byte goes through unsigned char
// because a signed char of 0x80 or more would sign-extend and spoil the higher bytes. An offset of
// 8 reads an RTP packet's SSRC.
inline std::uint32_t Be32(const std::string& p, size_t at)
{
    return (std::uint32_t(static_cast<unsigned char>(p[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(p[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(p[at + 2])) << 8) | static_cast<unsigned char>(p[at + 3]);
}

// The SIP call's end of the pipe: what arrives is kept for the test thread.
class SipPipe : public QuorPipeSIP::CQuorClientPipeLib {
public:
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_packets.size();
    }
    // n is the total since the pipe was made, not a number of new packets, so packets that came
    // before the call count too. False means the bound ran out first.
    bool WaitCount(size_t n, std::chrono::milliseconds bound = 30s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_packets.size() >= n; });
    }
    std::vector<std::string> Packets()
    {
        std::lock_guard lock(m_mutex);
        return m_packets;
    }

protected:
    void OnPipeData(const char* data, int len) override
    {
        std::lock_guard lock(m_mutex);
        // The length is passed on because packets are binary and may hold zero bytes.
        m_packets.emplace_back(data, static_cast<size_t>(len));
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_packets;
};

// A port nobody holds now, for a range of one port.
inline int FreeEvenPort()
{
    // Port 0 lets the system choose; odd ports and those below 1024 are turned down and another is
    // tried. The probe does not outlive the function, so the port is not reserved for the caller.
    for (int tries = 0; tries < 200; ++tries) {
        int error = 0;
        qp::CUniqueFd probe = qp::OpenSocketUDP(0, 0, error);
        std::uint32_t address = 0;
        int port = -1;
        if (!probe.IsValid() || !qp::GetSocketLocalAddr(probe.Get(), address, port, error))
            continue;
        if (port % 2 == 0 && port >= 1024)
            return port;
    }
    return -1;
}

class AiPeerCall : public quortest::AiStandInTest {
protected:
    void SetUp() override
    {
        quortest::AiStandInTest::SetUp();
        // A fatal assertion or skip in the base SetUp only leaves that function, so it has to be
        // checked for here.
        if (IsSkipped() || HasFatalFailure())
            return;
        engine = std::make_unique<CQuorServerMainOpenAI>(&owner);
        ASSERT_TRUE(engine->StartTransportLibraries());
        ASSERT_TRUE(engine->StartEngineThread());
        ASSERT_TRUE(engine->Create());
        ASSERT_TRUE(engine->Initialize());
        ASSERT_TRUE(engine->SetNetworkMediaRTP("127.0.0.1", -1));
        sip.StartThread("xSipMediaThread");
    }
    void TearDown() override
    {
        // The recorded calls are added only to a test that has already failed, to show how far the
        // call got.
        if (HasFailure()) {
            std::string calls;
            for (const std::string& c : owner.calls)
                calls += c + "\n";
            ADD_FAILURE() << "owner calls:\n" << calls;
        }
        // The pipe is made and used on the SIP thread, so it is destroyed there too, which has to
        // happen before that thread stops.
        if (pipe)
            sip.Run([&] { pipe.reset(); });
        sip.StopThread();
        engine.reset();
        quortest::AiStandInTest::TearDown();
    }

    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s)
    {
        return qp::RunWindowQueueUntil(done, bound);
    }
    bool Has(const std::string& line) const
    {
        return std::find(owner.calls.begin(), owner.calls.end(), line) != owner.calls.end();
    }
    // A line recorded before the call satisfies this at once; to wait for a repeat, use Pump with
    // a count.
    bool WaitCall(const std::string& line, std::chrono::milliseconds bound = 60s)
    {
        return Pump([&] { return Has(line); }, bound);
    }
    int CountPrefix(const std::string& prefix) const
    {
        // rfind from position 0 can match only at the start, so the prefix further along in a call
        // does not count.
        return static_cast<int>(std::count_if(owner.calls.begin(), owner.calls.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // The index of the first owner call that is line; -1 when none.
    int IndexOf(const std::string& line) const
    {
        auto it = std::find(owner.calls.begin(), owner.calls.end(), line);
        return it == owner.calls.end() ? -1 : static_cast<int>(it - owner.calls.begin());
    }

    // The pipe name comes from id alone, so ConnectPipe must be given the same id to reach this
    // session.
    bool Accept(std::uint64_t id, const std::string& key, int timeout = 0)
    {
        return engine->AcceptCallSession(id, PipeName(id).c_str(), key.c_str(), u"Be brief.", "gpt-realtime", "alloy",
                                         1.0, timeout);
    }
    static std::string PipeName(std::uint64_t id) { return "\\\\.\\pipe\\QuorLumoTest-" + std::to_string(id); }

    // The stand-in's id of the n-th call it was asked to create (from 0).
    std::string StandInCallId(size_t n = 0)
    {
        size_t seen = 0;
        // seen advances only on matching lines, because && skips the increment on the others.
        for (const std::string& line : m_standIn.LogLines())
            if (line.find("\"call.request\"") != std::string::npos && seen++ == n)
                return JsonField(line, "call");
        return "";
    }
    // What follows an attribute of the first offer the stand-in logged, to
    // the next space or line end.
    std::string OfferLine(const std::string& attribute)
    {
        for (const std::string& line : m_standIn.LogLines())
            if (line.find("\"call.request\"") != std::string::npos) {
                const size_t at = line.find(attribute);
                if (at == std::string::npos)
                    return "";
                const size_t from = at + attribute.size();
                // The log holds the offer's line ends escaped, so the search is for a backslash
                // and an r, not a carriage return. "a=ssrc:1234 cname:x" gives 1234 for "a=ssrc:".
                const size_t end = std::min(line.find(' ', from), line.find("\\r", from));
                return line.substr(from, end - from);
            }
        return "";
    }
    // The SSRC our offer announced.
    std::string OfferedSsrc() { return OfferLine("a=ssrc:"); }

    // The SIP call's media opens the pipe as the hub has it do after 105.
    bool ConnectPipe(std::uint64_t id)
    {
        // ok is set inside the closure and read after Run, which relies on Run returning only when
        // the closure is done.
        bool ok = false;
        sip.Run([&] {
            pipe = std::make_unique<SipPipe>();
            ok = pipe->ConnectPipe(PipeName(id).c_str());
            pipe->StartPipeRead();
        });
        return ok;
    }
    // Needs an earlier ConnectPipe, since the closure uses pipe without checking it.
    void Write(const std::vector<unsigned char>& packet)
    {
        sip.Run([&] { pipe->WritePipe(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size())); });
    }

    // Declared before engine, which holds a pointer to it, so that it is destroyed after it.
    aitest::Recorder owner;
    std::unique_ptr<CQuorServerMainOpenAI> engine;
    quortest::ClosureThread sip;
    std::unique_ptr<SipPipe> pipe;
};

}  // namespace aipeer

// DTMF of a call: RFC 2833 (RFC 4733) event packets as they leave the DTMF
// list, the receiver that reports each event once, priming silence, and the
// in-band tones, which a Goertzel filter written here hears. Expected packets
// are assembled byte by byte in this file, not with the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/CAudioPacketTxRTP.h"
#include "media/CEventRecvDTMF.h"
#include "media/CEventSendDTMF.h"
#include "media/CMediaListDTMF.h"
#include "media/CToneGenDTMF.h"
#include "runtime/CQuorSysUtil.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A call as the DTMF code sees it: its stream state, a send codec of some
// frame size, and a record of everything each source was given.
class FakeCall : public CEventSendDTMF {
public:
    // The default of 320 bytes is 160 samples of 16 bits, 20 ms at 8 kHz. A size of 0 plays the
    // call without a send codec.
    explicit FakeCall(int frameBytes = 320, bool canPrime = true) : m_frameBytes(frameBytes), m_canPrime(canPrime) {}

    CAudioPacketTxRTP stream;
    std::vector<Bytes> events;
    std::vector<std::vector<std::int16_t>> primes;
    std::vector<std::vector<std::int16_t>> tones;
    // Which source sent, in order: 'e' event, 'p' priming, 't' tone.
    std::string order;

protected:
    CAudioPacketTxRTP& GetStreamTx() override { return stream; }
    bool CanPrime() override { return m_canPrime; }
    int GetSendFrameBytes() override { return m_frameBytes; }
    // The length comes in bytes, so half of it is the sample count. The samples are copied, which
    // keeps the record valid whatever happens to the source's buffer.
    void SendPrimingFrame(const std::int16_t* pcm, int bytes) override
    {
        primes.emplace_back(pcm, pcm + bytes / 2);
        order += 'p';
    }
    void SendEventPacket(const std::uint8_t* packet, int length) override
    {
        events.emplace_back(packet, packet + length);
        order += 'e';
    }
    void SendToneFrame(const std::int16_t* pcm, int bytes) override
    {
        tones.emplace_back(pcm, pcm + bytes / 2);
        order += 't';
    }

private:
    int m_frameBytes;
    bool m_canPrime;
};

// High byte first, as RTP wants it: 1600 is 0x0640 and becomes 06 40. Bits above the sixteenth are
// dropped.
void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// An RTP packet: version 2 and nothing optional, then the payload.
Bytes Rtp(bool marker, int payloadType, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
          const Bytes& payload)
{
    // The marker shares its byte with the payload type, so 101 with the marker set is 0xE5.
    Bytes b{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | payloadType)};
    Put16(b, sequence);
    Put32(b, timestamp);
    Put32(b, ssrc);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The RFC 4733 payload: event, E bit, reserved bit, 6-bit volume, duration.
Bytes EventPayload(int event, bool end, int volume, int duration)
{
    // The volume must stay within 0 to 63 or it would spill into the bits above it. Volume 10 in
    // an end packet gives 0x8A.
    Bytes b{static_cast<std::uint8_t>(event), static_cast<std::uint8_t>((end ? 0x80 : 0) | volume)};
    Put16(b, static_cast<std::uint32_t>(duration));
    return b;
}

// --- sending: one digit start to end, every code

struct DigitCase {
    const char* name;   // as the API names it
    int code;
};
constexpr DigitCase kDigits[] = {
    {"0", 0},  {"1", 1},  {"2", 2},  {"3", 3},  {"4", 4},  {"5", 5},  {"6", 6},  {"7", 7},   {"8", 8},
    {"9", 9},  {"*", 10}, {"#", 11}, {"A", 12}, {"B", 13}, {"C", 14}, {"D", 15}, {"flash", 16},
};

// Per packet of a digit: sequence offset from the first, marker, end bit,
// duration. Start packets are sent three times with the marker, end packets
// three times with the final duration of 200 ms; some repeats share the
// sequence number of the packet before them.
struct PacketExpect {
    int sequenceOffset;
    bool marker;
    bool end;
    int duration;
};
// The eight packets use only four sequence numbers, offsets 0 to 3, so whatever is sent next
// continues at offset 4.
constexpr PacketExpect kDigitPackets[] = {
    {0, true, false, 0},     {0, true, false, 0},     {0, true, false, 0},     {1, false, false, 0},
    {2, false, false, 0},    {3, false, true, 1600},  {3, false, true, 1600},  {3, false, true, 1600},
};

TEST(DtmfSendRFC2833, DigitPacketsByteExact)
{
    for (const DigitCase& d : kDigits) {
        SCOPED_TRACE(d.name);
        int parsed = -1;
        ASSERT_TRUE(CQuorSysUtil::ParseDigitDTMF(d.name, &parsed));
        ASSERT_EQ(parsed, d.code);

        FakeCall call;
        // Some audio first, so that the stream is not at its starting values.
        std::uint8_t header[kRtpHeaderBytes];
        // Three audio packets move the sequence from 1 to 4, but the event base only from 160 to
        // 480: the first packet does not advance it.
        for (int i = 0; i < 3; ++i)
            call.stream.WriteAudioHeaderPending(0, 3, 160, header);
        // Both values are taken before the digit is queued, since sending it moves the stream on.
        const std::uint32_t t = call.stream.GetEventBase();
        const std::uint16_t s = call.stream.GetSequence();
        ASSERT_EQ(t, 160u + 2 * 160u);
        ASSERT_EQ(s, 4);

        CMediaListDTMF list;
        ASSERT_TRUE(call.QueueDigitRFC2833(d.code, 101));
        list.Add(&call);
        // A digit occupies 26 steps: eight that send a packet and 18 quiet ones.
        EXPECT_EQ(call.GetPendingSteps(), 26);
        // The call has to be on the list before each of the 26 steps and off it after the last;
        // the list removes it without being asked.
        for (int step = 0; step < 26; ++step) {
            ASSERT_TRUE(list.Contains(&call)) << "step " << step;
            list.Step();
        }
        EXPECT_FALSE(list.Contains(&call));
        EXPECT_EQ(list.GetCount(), 0);

        ASSERT_EQ(call.events.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const PacketExpect& e = kDigitPackets[i];
            // All eight packets carry the same timestamp t, the start of the event; only sequence,
            // marker, end bit and duration change.
            const Bytes want = Rtp(e.marker, 101, static_cast<std::uint16_t>(s + e.sequenceOffset), t,
                                   call.stream.GetSsrc(), EventPayload(d.code, e.end, 10, e.duration));
            EXPECT_EQ(call.events[i], want);
        }
        // The next audio packet lies 360 ms after the event's start.
        EXPECT_EQ(call.stream.GetSequence(), s + 4);
        EXPECT_EQ(call.stream.GetTimestamp(), t + 2880);
        std::uint8_t next[kRtpHeaderBytes];
        // Audio resumes with no gap in the numbering: the first audio packet after the digit takes
        // s + 4 = 8, without a marker.
        call.stream.WriteAudioHeaderPending(0, 3, 160, next);
        EXPECT_EQ(Bytes(next, next + kRtpHeaderBytes), Rtp(false, 0, static_cast<std::uint16_t>(s + 4), t + 2880,
                                                           call.stream.GetSsrc(), {}));
    }
}

// With no audio sent before, the event starts at sequence 1 and timestamp 160. Eight steps are
// enough to see every packet, and the last one has sequence 1 + 3 = 4.
TEST(DtmfSendRFC2833, FirstDigitOfAFreshCallUsesTheStartTimestamp)
{
    FakeCall call;
    CMediaListDTMF list;
    ASSERT_TRUE(call.QueueDigitRFC2833(5, 96));
    list.Add(&call);
    for (int i = 0; i < 8; ++i)
        list.Step();
    ASSERT_EQ(call.events.size(), 8u);
    EXPECT_EQ(call.events[0], Rtp(true, 96, 1, 160, call.stream.GetSsrc(), EventPayload(5, false, 10, 0)));
    EXPECT_EQ(call.events[7], Rtp(false, 96, 4, 160, call.stream.GetSsrc(), EventPayload(5, true, 10, 1600)));
}

TEST(DtmfSendRFC2833, PacketsGoOnePerStepThenQuiet)
{
    FakeCall call;
    CMediaListDTMF list;
    ASSERT_TRUE(call.QueueDigitRFC2833(1, 101));
    list.Add(&call);
    for (int step = 1; step <= 26; ++step) {
        list.Step();
        // The count follows the step number up to 8 and then stands still for the 18 quiet steps.
        EXPECT_EQ(call.events.size(), static_cast<size_t>(step < 8 ? step : 8)) << "step " << step;
    }
    EXPECT_EQ(call.GetPendingSteps(), 0);
    EXPECT_FALSE(call.IsOnListDTMF());
}

TEST(DtmfSendRFC2833, SecondDigitQueuedWhileSendingFollowsDirectly)
{
    FakeCall call;
    CMediaListDTMF list;
    ASSERT_TRUE(call.QueueDigitRFC2833(1, 101));
    list.Add(&call);
    for (int i = 0; i < 3; ++i)
        list.Step();
    ASSERT_TRUE(call.QueueDigitRFC2833(2, 101));
    list.Add(&call);   // already there: stays once
    EXPECT_EQ(list.GetCount(), 1);
    // Three of the first digit's steps are used up, and the second adds its full 26, which leaves
    // 49.
    EXPECT_EQ(call.GetPendingSteps(), 26 - 3 + 26);
    // 3 + 13 = 16 steps give 16 packets, so the second digit does not wait for the first one's
    // quiet steps; those are all run down at the end.
    for (int i = 0; i < 13; ++i)
        list.Step();
    ASSERT_EQ(call.events.size(), 16u);
    const std::uint32_t t1 = 160;
    const std::uint32_t t2 = t1 + 960;   // the event base moved on after the first end packet
    for (int i = 0; i < 8; ++i) {
        // Byte 12 is the first after the RTP header and holds the event code.
        EXPECT_EQ(call.events[i][12], 1);
        EXPECT_EQ(call.events[8 + i][12], 2);
        // The first digit used sequences 1 to 4, so the second begins at 5, with its own timestamp
        // of 160 + 960 = 1120.
        EXPECT_EQ(call.events[8 + i], Rtp(kDigitPackets[i].marker, 101,
                                          static_cast<std::uint16_t>(5 + kDigitPackets[i].sequenceOffset), t2,
                                          call.stream.GetSsrc(),
                                          EventPayload(2, kDigitPackets[i].end, 10, kDigitPackets[i].duration)));
    }
    // 2 x 26 steps in all; the call leaves the list after the last.
    for (int i = 16; i < 52; ++i) {
        ASSERT_TRUE(list.Contains(&call)) << i;
        list.Step();
    }
    EXPECT_FALSE(list.Contains(&call));
}

// 17 is the first code past flash. A refused code must leave neither packets nor steps behind, or
// the call would sit on a list with nothing to send.
TEST(DtmfSendRFC2833, RefusesCodesWithoutAnEvent)
{
    FakeCall call;
    for (int code : {-1, 17, 255, 1000}) {
        EXPECT_FALSE(call.QueueDigitRFC2833(code, 101)) << code;
    }
    EXPECT_EQ(call.GetQueuedPackets(), 0);
    EXPECT_EQ(call.GetPendingSteps(), 0);
}

TEST(DtmfSendRFC2833, ResetDropsQueuedPacketsStepsRunOut)
{
    FakeCall call;
    CMediaListDTMF list;
    ASSERT_TRUE(call.QueueDigitRFC2833(9, 101));
    list.Add(&call);
    list.Step();
    // One packet has gone and seven are dropped, but the 25 remaining steps still count down, so
    // the call leaves the list at its usual time.
    call.ClearEventQueue();
    for (int i = 0; i < 25; ++i)
        list.Step();
    EXPECT_EQ(call.events.size(), 1u);
    EXPECT_FALSE(list.Contains(&call));
}

TEST(DtmfList, CallLeavesListWhenDestroyed)
{
    CMediaListDTMF list;
    auto a = std::make_unique<FakeCall>();
    FakeCall b;
    ASSERT_TRUE(a->QueueDigitRFC2833(1, 101));
    ASSERT_TRUE(b.QueueDigitRFC2833(2, 101));
    list.Add(a.get());
    list.Add(&b);
    // The list was given a plain pointer, so the call must take itself off when it is destroyed;
    // otherwise the next step would reach a dead object.
    a.reset();
    EXPECT_EQ(list.GetCount(), 1);
    list.Step();
    EXPECT_EQ(b.events.size(), 1u);
}

TEST(DtmfList, CallMovesBetweenLists)
{
    CMediaListDTMF first;
    CMediaListDTMF second;
    FakeCall call;
    ASSERT_TRUE(call.QueueDigitRFC2833(1, 101));
    first.Add(&call);
    // A call is on one list at a time: joining the second takes it off the first, so it is not
    // stepped twice.
    second.Add(&call);
    EXPECT_FALSE(first.Contains(&call));
    EXPECT_TRUE(second.Contains(&call));
    EXPECT_EQ(first.GetCount(), 0);
    first.Remove(&call);   // not its list: nothing happens
    EXPECT_TRUE(second.Contains(&call));
}

// --- priming silence

struct PrimeCase {
    const char* name;
    int frameBytes;
    bool canPrime;
    int stepsBefore;   // steps the list ran before the call joined
    int frames;        // priming frames sent
};
// The counts differ in length of silence too: four frames of 20 ms make 80 ms, two of 30 ms make
// 60 ms.
constexpr PrimeCase kPrimeCases[] = {
    {"g711_from_start", 320, true, 0, 4},
    {"g711_joining_on_odd_step", 320, true, 1, 4},
    {"ilbc_30ms_frames", 480, true, 0, 2},
    {"no_send_codec", 0, true, 0, 0},
    {"not_started_or_siprec", 320, false, 0, 0},
};

TEST(DtmfPriming, Table)
{
    for (const PrimeCase& c : kPrimeCases) {
        SCOPED_TRACE(c.name);
        CMediaListDTMF list;
        // Stepping the empty list first moves its own step count, so the call can join at an odd
        // position and must still get all its frames.
        for (int i = 0; i < c.stepsBefore; ++i)
            list.Step();
        FakeCall call(c.frameBytes, c.canPrime);
        call.SetPrimingSteps(CEventSendDTMF::kPrimingSteps);
        list.Add(&call);
        int steps = 0;
        // The limit of 100 only ends the loop if a call never leaves. A call that sends no priming
        // at all must leave as well.
        while (list.Contains(&call) && steps < 100) {
            list.Step();
            ++steps;
        }
        EXPECT_FALSE(list.Contains(&call));
        EXPECT_LE(steps, 9);
        ASSERT_EQ(static_cast<int>(call.primes.size()), c.frames);
        for (const auto& f : call.primes) {
            EXPECT_EQ(static_cast<int>(f.size()) * 2, c.frameBytes);
            for (std::int16_t v : f)
                ASSERT_EQ(v, 0);
        }
    }
}

// The three calls join with equal step counts, so this shows that each has its own countdown and
// that one leaving does not make the list pass over another. Twenty steps are ample, as the table
// test allows nine at most.
TEST(DtmfPriming, EveryCallOfTheListPrimes)
{
    CMediaListDTMF list;
    FakeCall a;
    FakeCall b;
    FakeCall c;
    for (FakeCall* call : {&a, &b, &c}) {
        call->SetPrimingSteps(CEventSendDTMF::kPrimingSteps);
        list.Add(call);
    }
    for (int i = 0; i < 20; ++i)
        list.Step();
    EXPECT_EQ(list.GetCount(), 0);
    for (FakeCall* call : {&a, &b, &c})
        EXPECT_EQ(call->primes.size(), 4u);
}

TEST(DtmfPriming, PrimingAndEventShareTheStep)
{
    CMediaListDTMF list;
    FakeCall call;
    call.SetPrimingSteps(CEventSendDTMF::kPrimingSteps);
    ASSERT_TRUE(call.QueueDigitRFC2833(3, 101));
    list.Add(&call);
    for (int i = 0; i < 4; ++i)
        list.Step();
    // Steps 1 and 3 send a priming frame and then an event packet, steps 2 and 4 an event packet
    // alone. Priming goes first and does not hold the digit back.
    EXPECT_EQ(call.order, "pee" "pee");
}

// --- receiving

struct Press {
    int code;
    std::uint32_t timestamp;
};

// The eight packets of one press as a peer sends them, sequence numbers
// running on.
std::vector<Bytes> PressPackets(const Press& p, std::uint16_t& sequence, int payloadType = 101)
{
    // All eight packets share the press's timestamp, while the caller's sequence counter moves on
    // by eight. Durations run 0, 160, 320, 480, 640 and then 1600 three times in the end packets.
    std::vector<Bytes> out;
    for (int i = 0; i < 8; ++i) {
        const bool end = i >= 5;
        out.push_back(Rtp(i == 0, payloadType, sequence++, p.timestamp, 0x11223344,
                          EventPayload(p.code, end, 10, end ? 1600 : 160 * i)));
    }
    return out;
}

// Feeds each packet in the order a call would, the datagram count first and then the event. It
// collects a code only when the receiver reports one, so a repeat leaves no trace in the result.
std::vector<int> Receive(CEventRecvDTMF& recv, const std::vector<Bytes>& packets)
{
    std::vector<int> codes;
    for (const Bytes& b : packets) {
        recv.OnDatagram();
        int code = -1;
        if (recv.OnEventPacket(b.data(), static_cast<int>(b.size()), &code))
            codes.push_back(code);
    }
    return codes;
}

TEST(DtmfRecvRFC2833, LostAndDuplicatedPacketsYieldEachDigitOnce)
{
    // 1, 2, 2 again (a second press), #, A, flash, 0.
    const Press presses[] = {{1, 1000}, {2, 4000}, {2, 7000}, {11, 9000}, {12, 12000}, {16, 15000}, {0, 18000}};
    std::uint16_t sequence = 100;
    std::vector<Bytes> wire;
    for (size_t n = 0; n < sizeof(presses) / sizeof(presses[0]); ++n) {
        // Every press gets fresh sequence numbers, and so does the late copy made below. Its old
        // timestamp alone marks it as a repeat, just as 4000 and 7000 separate the two presses of
        // 2.
        std::vector<Bytes> p = PressPackets(presses[n], sequence);
        switch (n) {
        case 0: // every packet twice
            for (const Bytes& b : p) {
                wire.push_back(b);
                wire.push_back(b);
            }
            break;
        case 1: // start packets lost, only the end packets arrive
            wire.insert(wire.end(), p.begin() + 5, p.end());
            break;
        case 3: // reordered: an end packet first, then the rest
            wire.push_back(p[6]);
            wire.insert(wire.end(), p.begin(), p.end());
            break;
        case 4: // all lost but the last
            wire.push_back(p[7]);
            break;
        default:
            wire.insert(wire.end(), p.begin(), p.end());
            break;
        }
        // A late retransmission of the previous press's end.
        if (n > 0)
            wire.push_back(PressPackets(presses[n - 1], sequence)[7]);
    }
    CEventRecvDTMF recv;
    EXPECT_EQ(Receive(recv, wire), (std::vector<int>{1, 2, 2, 11, 12, 16, 0}));
    // Seven timestamps are remembered, one per press, however many copies arrived.
    EXPECT_EQ(recv.GetSeenCount(), 7u);
}

TEST(DtmfRecvRFC2833, SentDigitsComeBackOnce)
{
    FakeCall call;
    CMediaListDTMF list;
    // The list ends with 0 twice, so two presses of the same digit in a row must come back as two.
    const int codes[] = {1, 10, 11, 15, 16, 0, 0};
    for (int c : codes)
        ASSERT_TRUE(call.QueueDigitRFC2833(c, 101));
    list.Add(&call);
    while (list.Contains(&call))
        list.Step();
    ASSERT_EQ(call.events.size(), 8u * 7);
    CEventRecvDTMF recv;
    EXPECT_EQ(Receive(recv, call.events), std::vector<int>(std::begin(codes), std::end(codes)));
}

TEST(DtmfRecvRFC2833, ShortPayloadReportsNothingAndIsNotRemembered)
{
    CEventRecvDTMF recv;
    const Bytes oneByte = Rtp(true, 101, 1, 500, 1, {5});
    int code = -1;
    EXPECT_FALSE(recv.OnEventPacket(oneByte.data(), static_cast<int>(oneByte.size()), &code));
    EXPECT_EQ(recv.GetSeenCount(), 0u);
    const Bytes full = Rtp(true, 101, 2, 500, 1, EventPayload(5, false, 10, 0));
    // This packet has the same timestamp 500 as the short one. Had the short one been remembered,
    // the digit would be swallowed here as a repeat.
    EXPECT_TRUE(recv.OnEventPacket(full.data(), static_cast<int>(full.size()), &code));
    EXPECT_EQ(code, 5);
}

TEST(DtmfRecvRFC2833, MalformedAndUnknownEvents)
{
    CEventRecvDTMF recv;
    int code = -1;
    // 0x40 puts version 1 in the top two bits, where RTP requires 2.
    const Bytes noVersion = [] { Bytes b = Rtp(true, 101, 1, 600, 1, EventPayload(1, false, 10, 0)); b[0] = 0x40; return b; }();
    EXPECT_FALSE(recv.OnEventPacket(noVersion.data(), static_cast<int>(noVersion.size()), &code));
    const Bytes headerOnly = Rtp(true, 101, 1, 700, 1, {});
    EXPECT_FALSE(recv.OnEventPacket(headerOnly.data(), static_cast<int>(headerOnly.size()), &code));
    EXPECT_FALSE(recv.OnEventPacket(nullptr, 16, &code));
    // Event 32 (a tone of RFC 4734, say) is remembered but not a digit.
    const Bytes tone = Rtp(true, 101, 2, 800, 1, EventPayload(32, false, 10, 0));
    EXPECT_FALSE(recv.OnEventPacket(tone.data(), static_cast<int>(tone.size()), &code));
    // The packets had different timestamps, so a count of one shows that only the tone event was
    // remembered and the malformed ones were not.
    EXPECT_EQ(recv.GetSeenCount(), 1u);
    EXPECT_EQ(code, -1);
}

TEST(DtmfRecvRFC2833, LongRunOfAudioForgetsOldEvents)
{
    CEventRecvDTMF recv;
    const Bytes ev = Rtp(true, 101, 1, 900, 1, EventPayload(4, false, 10, 0));
    int code = -1;
    ASSERT_TRUE(recv.OnEventPacket(ev.data(), static_cast<int>(ev.size()), &code));
    // 600 packets without an event are still within the limit, so the same event afterwards counts
    // as a repeat.
    for (int i = 0; i < 600; ++i)
        recv.OnDatagram();
    EXPECT_EQ(recv.GetSeenCount(), 1u);
    EXPECT_FALSE(recv.OnEventPacket(ev.data(), static_cast<int>(ev.size()), &code));
    // The event reset the run; 601 more non-event packets forget it.
    for (int i = 0; i < 601; ++i)
        recv.OnDatagram();
    // The 601st packet passes the limit; the seen events go and the counter starts again at 0, so
    // the same packet is then reported as new.
    EXPECT_EQ(recv.GetSeenCount(), 0u);
    EXPECT_EQ(recv.GetNonEventCount(), 0);
    EXPECT_TRUE(recv.OnEventPacket(ev.data(), static_cast<int>(ev.size()), &code));
    recv.Reset();
    EXPECT_EQ(recv.GetSeenCount(), 0u);
}

TEST(DtmfRecvRFC2833, SeenSetStaysBounded)
{
    CEventRecvDTMF recv;
    int reports = 0;
    for (std::uint32_t t = 0; t < 5000; ++t) {
        // Each timestamp is new, so all 5000 must be reported while older ones are dropped to keep
        // the bound. The largest, 4999 * 800 = 3999200, is far from wrapping.
        const Bytes ev = Rtp(true, 101, static_cast<std::uint16_t>(t), t * 800, 1, EventPayload(1, false, 10, 0));
        int code = -1;
        reports += recv.OnEventPacket(ev.data(), static_cast<int>(ev.size()), &code) ? 1 : 0;
        ASSERT_LE(recv.GetSeenCount(), CEventRecvDTMF::kMaxSeenEvents);
    }
    EXPECT_EQ(reports, 5000);
    // The newest event is still known.
    const Bytes last = Rtp(false, 101, 1, 4999 * 800, 1, EventPayload(1, true, 10, 1600));
    int code = -1;
    // Dropping old events must spare the newest, or the end packets of a digit still being
    // received would report it again.
    EXPECT_FALSE(recv.OnEventPacket(last.data(), static_cast<int>(last.size()), &code));
}

struct ClassifyCase {
    const char* name;
    int payloadType;
    int negotiated;
    bool parseNegotiated;
    int length;
    bool isEvent;
};
// Payload type 101 counts whatever was negotiated; another type counts only if it equals the
// negotiated one and the flag is set. 16 bytes are the 12 of the header plus a 4-byte event.
constexpr ClassifyCase kClassifyCases[] = {
    {"pt101_whatever_negotiated", 101, 96, false, 16, true},
    {"pt101_with_flag", 101, 96, true, 16, true},
    {"negotiated_96_flag_set", 96, 96, true, 16, true},
    {"negotiated_96_flag_clear", 96, 96, false, 16, false},
    {"audio_pt0", 0, 101, true, 172, false},
    {"one_byte", 101, 101, true, 1, false},
};

TEST(DtmfRecvRFC2833, WhichPacketsAreEvents)
{
    for (const ClassifyCase& c : kClassifyCases) {
        SCOPED_TRACE(c.name);
        // The marker is set, so the second byte for 101 reads 0xE5 and the check has to mask the
        // top bit. Cut to one byte, the packet has no payload type left to read.
        Bytes b = Rtp(true, c.payloadType, 1, 1, 1, Bytes(160, 0xFF));
        b.resize(static_cast<size_t>(c.length));
        EXPECT_EQ(CEventRecvDTMF::IsEventPacket(b.data(), c.length, c.negotiated, c.parseNegotiated), c.isEvent);
    }
}

// --- in-band tones, heard by a Goertzel filter

constexpr double kPi = 3.14159265358979323846;
constexpr int kRows[4] = {697, 770, 852, 941};
constexpr int kColumns[4] = {1209, 1336, 1477, 1633};

// Power of the signal at frequency f (Hz) over the whole block.
double Goertzel(const std::vector<std::int16_t>& x, double f)
{
    const double coeff = 2 * std::cos(2 * kPi * f / 8000);
    double s1 = 0;
    double s2 = 0;
    for (std::int16_t v : x) {
        // A resonator tuned to f: each sample is added to the last two states, so a component at f
        // builds up over the block while others largely cancel.
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

struct ToneCase {
    const char* name;
    int code;
    int row;
    int column;
};
constexpr ToneCase kTones[] = {
    {"1", 1, 0, 0},  {"2", 2, 0, 1},  {"3", 3, 0, 2},  {"A", 12, 0, 3}, {"4", 4, 1, 0},   {"5", 5, 1, 1},
    {"6", 6, 1, 2},  {"B", 13, 1, 3}, {"7", 7, 2, 0},  {"8", 8, 2, 1},  {"9", 9, 2, 2},   {"C", 14, 2, 3},
    {"*", 10, 3, 0}, {"0", 0, 3, 1},  {"#", 11, 3, 2}, {"D", 15, 3, 3},
};

TEST(DtmfInBand, TwoRightFrequenciesDominate)
{
    for (const ToneCase& c : kTones) {
        SCOPED_TRACE(c.name);
        std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples);
        ASSERT_TRUE(CToneGenDTMF::MakeTone(c.code, tone.data()));
        // Slots 0 to 3 hold the rows and 4 to 7 the columns, which is why a column index has 4
        // added to it.
        double power[8];
        for (int i = 0; i < 4; ++i) {
            power[i] = Goertzel(tone, kRows[i]);
            power[4 + i] = Goertzel(tone, kColumns[i]);
        }
        const double row = power[c.row];
        const double column = power[4 + c.column];
        for (int i = 0; i < 8; ++i) {
            if (i == c.row || i == 4 + c.column)
                continue;
            // At least 20 dB above every other DTMF frequency.
            EXPECT_GT(row, 100 * power[i]) << "frequency " << i;
            EXPECT_GT(column, 100 * power[i]) << "frequency " << i;
        }
        // Both tones at the same level (no twist), each about 16128 peak:
        // a sine of amplitude a gives a Goertzel power of (a N / 2)^2.
        const double n = CToneGenDTMF::kToneSamples;
        for (double p : {row, column}) {
            // The formula solved for the amplitude, with N = 960 samples. The allowed 5 % is about
            // 806 either side of 16128.
            const double amplitude = 2 * std::sqrt(p) / n;
            EXPECT_NEAR(amplitude, 63 * 256, 63 * 256 * 0.05);
        }
        EXPECT_NEAR(10 * std::log10(row / column), 0.0, 0.5);
    }
}

TEST(DtmfInBand, SamplesAsGenerated)
{
    std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples);
    for (const ToneCase& c : kTones) {
        ASSERT_TRUE(CToneGenDTMF::MakeTone(c.code, tone.data()));
        EXPECT_EQ(tone[0], 0) << c.name;
        for (std::int16_t v : tone) {
            ASSERT_EQ(v % 256, 0);   // an 8-bit sample in the high byte
            // Two tones of 63 add up to at most 126, and 126 * 256 = 32256 still fits in 16 bits
            // without clipping.
            ASSERT_LE(std::abs(v), 126 * 256);
        }
    }
    ASSERT_TRUE(CToneGenDTMF::MakeTone(1, tone.data()));
    // 21248 is 83 * 256 and 29440 is 115 * 256. These pin the exact samples, which the frequency
    // test would not notice changing slightly.
    EXPECT_EQ(tone[1], 21248);
    EXPECT_EQ(tone[2], 29440);
}

TEST(DtmfInBand, FlashAndUnknownCodesHaveNoTone)
{
    // The buffer is filled with 7 because a real tone starts with 0; a 7 still in front shows that
    // the refused codes wrote nothing there.
    std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples, 7);
    for (int code : {16, -1, 17}) {
        EXPECT_FALSE(CToneGenDTMF::MakeTone(code, tone.data())) << code;
        EXPECT_FALSE(CToneGenDTMF::GetFrequencies(code, nullptr, nullptr)) << code;
    }
    EXPECT_EQ(tone[0], 7);
}

struct InBandCase {
    const char* name;
    int frameBytes;
    int code;
    bool sent;
    int frames;
};
// A tone is 960 samples, or 1920 bytes: six frames of 320 or four of 480. Flash has an event code
// but no tone, so it is refused here.
constexpr InBandCase kInBandCases[] = {
    {"g711_20ms", 320, 5, true, 6},
    {"ilbc_30ms", 480, 11, true, 4},
    {"star", 320, 10, true, 6},
    {"d", 320, 15, true, 6},
    {"flash", 320, 16, false, 0},
    {"no_send_codec", 0, 5, false, 0},
};

TEST(DtmfInBand, CallSendsTheToneAtOnce)
{
    for (const InBandCase& c : kInBandCases) {
        SCOPED_TRACE(c.name);
        FakeCall call(c.frameBytes);
        EXPECT_EQ(call.SendDigitInBand(c.code), c.sent);
        // The frames are there as soon as the send call returns; in-band digits need no list and
        // no steps.
        ASSERT_EQ(static_cast<int>(call.tones.size()), c.frames);
        if (!c.sent)
            continue;
        std::vector<std::int16_t> all;
        for (const auto& f : call.tones) {
            EXPECT_EQ(static_cast<int>(f.size()) * 2, c.frameBytes);
            all.insert(all.end(), f.begin(), f.end());
        }
        std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples);
        ASSERT_TRUE(CToneGenDTMF::MakeTone(c.code, tone.data()));
        // The joined frames must equal the generated tone sample for sample, so nothing is lost,
        // repeated or padded at frame borders.
        EXPECT_EQ(all, tone);
        // A second digit is a whole tone again, nothing left over.
        call.tones.clear();
        EXPECT_TRUE(call.SendDigitInBand(c.code));
        EXPECT_EQ(static_cast<int>(call.tones.size()), c.frames);
    }
}

TEST(DtmfInBand, FramesThatDoNotDivideTheToneLeaveNothingBehind)
{
    FakeCall call(1280);   // 80 ms: one whole frame and 40 ms that cannot go
    EXPECT_TRUE(call.SendDigitInBand(1));
    EXPECT_EQ(call.tones.size(), 1u);
    call.tones.clear();
    // 1920 bytes make one frame of 1280 and leave 640. If that rest were kept, the second digit
    // would have 2560 bytes and send two frames, the first beginning with the end of digit 1.
    EXPECT_TRUE(call.SendDigitInBand(2));
    ASSERT_EQ(call.tones.size(), 1u);
    std::vector<std::int16_t> tone(CToneGenDTMF::kToneSamples);
    ASSERT_TRUE(CToneGenDTMF::MakeTone(2, tone.data()));
    // Only the first 640 of the 960 samples were sent, so the frame is compared with the start of
    // the tone for digit 2.
    EXPECT_TRUE(std::equal(call.tones[0].begin(), call.tones[0].end(), tone.begin()));
}

} // namespace

/*
 * Sends datagrams over loopback through endpoints attached to a framework thread and checks which
 * completions come back, in what order and on which thread. The test body posts work to a reader
 * or writer thread with Run, then waits on an endpoint's event log, a promise or an atomic
 * counter. A shared ParamTrack counts destroyed read and write params and outlives the endpoint,
 * so a test can tell when a detached key was really freed. An endpoint has to be reset on the
 * thread that attached it, and before that thread stops. Tests that attach outside the fixture's
 * scheme therefore clean up themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>

#include "net/quor_socket_error.h"
#include "runtime/CQuorSocketErrorHandler.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace net_test;
using QuorAsyncIOCP::CQuorAsyncCoreIOCP;

namespace {

using quor_test::WaitUntil;

// Two framework threads: the reader's and the writer's.
class AsyncIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A detached key is freed by a periodic sweep, so a period of 10 keeps short the tests
        // that wait for a free. It is set before the threads start.
        CQuorAsyncCoreIOCP::SetRetirePeriod(10);
        ASSERT_TRUE(reader.Start("xNetIoThread"));
        ASSERT_TRUE(writer.Start("xNetPeerThread"));
    }
    void TearDown() override
    {
        // Endpoints are detached on the thread that attached them.
        reader.Run([&] { a.reset(); });
        // Covers an endpoint that StartWriter attached. A test that attaches b on the reader
        // thread must reset it there first, which leaves this call with nothing to do.
        writer.Run([&] { b.reset(); });
        reader.StopThread();
        writer.StopThread();
        // The period is static and would otherwise carry over into later tests of the same
        // process.
        CQuorAsyncCoreIOCP::SetRetirePeriod(CQuorAsyncCoreIOCP::kDefaultRetirePeriodMs);
    }
    // The writer endpoint, attached on the writer thread, without a read.
    int StartWriter()
    {
        // Stays -1 when opening or attaching fails, so callers check for a port above 0 before
        // they send.
        int port = -1;
        writer.Run([&] {
            b = std::make_unique<SipEndpoint>();
            if (b->Open() && b->AttachIOCP(b->fd.Get()))
                port = b->port;
        });
        return port;
    }
    // A test passes its own track when it must count or observe param destruction after the
    // endpoint is gone. The read is already outstanding when a valid port is returned.
    int StartReader(std::shared_ptr<ParamTrack> track = std::make_shared<ParamTrack>())
    {
        int port = -1;
        reader.Run([&] {
            a = std::make_unique<SipEndpoint>(track);
            if (a->OpenAndRead())
                port = a->port;
        });
        return port;
    }
    // Success here means that the write was accepted. A failure found later arrives as a
    // WriteError event, as with port 0 below.
    void Send(int toPort, const std::string& data)
    {
        writer.Run([&] { EXPECT_TRUE(b->SendTo(toPort, data)); });
    }

    // The threads are declared ahead of the endpoints, so members are destroyed endpoints first.
    // TearDown has normally emptied both pointers by then.
    IoThread reader;
    IoThread writer;
    std::unique_ptr<SipEndpoint> a;
    std::unique_ptr<SipEndpoint> b;
};

// The test body runs on the test runner's own thread, not on one started through IoThread, so
// there is nothing to attach to. A refused StartRead does not take the param, hence the delete by
// hand.
TEST_F(AsyncIO, AttachOutsideAFrameworkThreadFailsAndNothingStarts)
{
    SipEndpoint e;
    ASSERT_TRUE(e.Open());
    EXPECT_FALSE(e.AttachIOCP(e.fd.Get()));
    EXPECT_FALSE(e.IsAttachedIOCP());
    auto* p = new ReadParam(e.track);
    EXPECT_FALSE(e.StartRead(p));
    delete p;                                    // still the caller's
    EXPECT_FALSE(e.SendTo(9, "x"));
    EXPECT_TRUE(e.log.Snapshot().empty());
}

TEST_F(AsyncIO, UnattachedObjectRefusesReadAndWriteWithoutCallback)
{
    reader.Run([&] {
        a = std::make_unique<SipEndpoint>();
        ASSERT_TRUE(a->Open());
        auto* p = new ReadParam(a->track);
        EXPECT_FALSE(a->StartRead(p));
        delete p;
        EXPECT_FALSE(a->SendTo(9, "x"));
    });
    // One more pass through the thread gives a callback queued by mistake the chance to run before
    // the log is read.
    reader.Run([] {});
    EXPECT_TRUE(a->log.Snapshot().empty());
    // This counter is for write params: the 1 comes from the refused SendTo. The ReadParam deleted
    // above goes into readDestroyed instead.
    EXPECT_EQ(a->track->writeDestroyed.load(), 1);   // only by the caller's delete
}

TEST_F(AsyncIO, SecondAttachFailsAndFirstAttachmentKeepsReading)
{
    const int aPort = StartReader();
    ASSERT_GT(aPort, 0);
    ASSERT_GT(StartWriter(), 0);
    reader.Run([&] {
        int error = 0;
        quor::platform::CUniqueFd other = quor::platform::OpenSocketUDP(Loopback(), 0, error);
        ASSERT_TRUE(other.IsValid());
        // A fresh, valid socket rules out a bad descriptor as the reason for the refusal. The next
        // call shows that repeating the descriptor already attached is refused too.
        EXPECT_FALSE(a->AttachIOCP(other.Get()));
        EXPECT_FALSE(a->AttachIOCP(a->fd.Get()));
        EXPECT_TRUE(a->IsAttachedIOCP());
    });
    Send(aPort, "still reading");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 1));
    EXPECT_EQ(a->log.Snapshot()[0].text, "still reading");
}

TEST_F(AsyncIO, QueuedWritesArriveInOrderAndReadsCompleteOnTheAttachingThread)
{
    constexpr int kRounds = 16;
    constexpr int kPerRound = 64;                // well inside a loopback receive buffer
    const int aPort = StartReader();
    const int bPort = StartWriter();
    ASSERT_GT(aPort, 0);
    ASSERT_GT(bPort, 0);
    reader.Run([&] {
        // The one read record is outstanding already.
        auto* extra = new ReadParam(std::make_shared<ParamTrack>());
        // The extra param has a track of its own, so deleting it leaves a's count of destroyed
        // read params at the 0 checked at the end.
        EXPECT_FALSE(a->StartRead(extra));
        delete extra;
    });
    // Runs on across the rounds, so round 1 starts with "datagram 64" and the text of an event
    // equals its index in the log.
    int n = 0;
    for (int round = 0; round < kRounds; ++round) {
        writer.Run([&] {
            for (int i = 0; i < kPerRound; ++i)
                EXPECT_TRUE(b->SendTo(aPort, "datagram " + std::to_string(n++)));
        });
        // UDP drops datagrams when the receive buffer is full, so the next round waits until this
        // one has been read. The count is cumulative: 64 after the first round, 1024 after the
        // last.
        ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, static_cast<std::size_t>((round + 1) * kPerRound)));
    }
    const std::vector<Event> events = a->log.Snapshot();
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kRounds * kPerRound));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, Event::ReadDone);
        EXPECT_EQ(events[i].thread, reader.Id());
        EXPECT_EQ(events[i].text, "datagram " + std::to_string(i));
        EXPECT_EQ(events[i].fromPort, bPort);
        // One record and one param serve every read of the key.
        EXPECT_EQ(events[i].record, events[0].record);
        EXPECT_EQ(events[i].param, events[0].param);
    }
    // With 16 rounds of 64 writes, 1024 in all, the expected number of destroyed write params is
    // 1023.
    writer.Run([&] {
        // Of the finished writes exactly one record stays parked.
        EXPECT_EQ(b->track->writeDestroyed.load(), kRounds * kPerRound - 1);
    });
    EXPECT_EQ(b->log.Count(Event::WriteError), 0u);
    EXPECT_EQ(a->track->readDestroyed.load(), 0);
}

TEST_F(AsyncIO, ZeroByteDatagramIsReadAndTheReadIsReissued)
{
    const int aPort = StartReader();
    ASSERT_GT(StartWriter(), 0);
    // A read of zero bytes would mean end of stream on TCP, but on UDP it is a datagram like
    // others. The second send proves that reading goes on after it.
    Send(aPort, "");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 1));
    Send(aPort, "after");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 2));
    const std::vector<Event> events = a->log.Snapshot();
    EXPECT_EQ(events[0].text, "");
    EXPECT_EQ(events[1].text, "after");
}

TEST_F(AsyncIO, DatagramLongerThanTheBufferIsReadCutToTheBuffer)
{
    const int aPort = StartReader();
    ASSERT_GT(StartWriter(), 0);
    // Of the 5000 bytes 4096 fit the buffer and the other 904 are dropped with the datagram. They
    // must not show up at the head of the next read.
    Send(aPort, std::string(5000, 'x'));
    Send(aPort, "next");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 2));
    const std::vector<Event> events = a->log.Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, std::string(4096, 'x'));
    EXPECT_EQ(events[1].text, "next");
}

TEST_F(AsyncIO, DetachInsideASlotRunByAnotherDetachsDrain)
{
    auto zTrack = std::make_shared<ParamTrack>();
    std::promise<void> zFreed;
    // The read param dies with its key, so this signals the free of z's key. The promise can be
    // set once, so a second destruction would throw here.
    zTrack->onReadDestroyed = [&] { zFreed.set_value(); };
    std::unique_ptr<SipEndpoint> y;
    std::unique_ptr<SipEndpoint> z;
    reader.Run([&] {
        a = std::make_unique<SipEndpoint>();
        y = std::make_unique<SipEndpoint>();
        z = std::make_unique<SipEndpoint>(zTrack);
        ASSERT_TRUE(a->OpenAndRead());
        ASSERT_TRUE(y->OpenAndRead());
        ASSERT_TRUE(z->OpenAndRead());
        // Detaches a different endpoint while a->Close below may still be working through the
        // port, which makes the two detaches nest.
        y->onRead = [&](const Event&) { z->Close(); };
        // The sender is attached to this same thread, so its write completions pass through the
        // same port as the reads.
        b = std::make_unique<SipEndpoint>();
        ASSERT_TRUE(b->Open());
        ASSERT_TRUE(b->AttachIOCP(b->fd.Get()));
        EXPECT_TRUE(b->SendTo(y->port, "wake y"));
        EXPECT_TRUE(b->SendTo(z->port, "for z"));
        // y's read, when the port already holds it, runs inside this drain
        // and detaches z from there.
        a->Close();
    });
    // Holds for both timings: y's read may run inside a's drain or later from the thread's normal
    // loop. Either way z gets closed.
    ASSERT_TRUE(y->log.WaitFor(Event::ReadDone, 1));
    ASSERT_EQ(zFreed.get_future().wait_for(kBound), std::future_status::ready);
    reader.Run([&] {
        EXPECT_FALSE(z->IsAttachedIOCP());
        EXPECT_TRUE(y->IsAttachedIOCP());
        EXPECT_TRUE(a->log.Snapshot().empty());
        // These three were attached on the reader thread. TearDown would reset b on the writer
        // thread, and y and z would otherwise be destroyed on the test thread.
        y.reset();
        z.reset();
        b.reset();
    });
}

TEST_F(AsyncIO, DetachWithIoInFlightGivesNoCallbackAndFreesTheKeyOnTheSecondSweep)
{
    auto track = std::make_shared<ParamTrack>();
    // Counts taken inside the sweep that frees the key.
    std::promise<CQuorAsyncCoreIOCP::ThreadCounts> countsAtFree;
    // The counts belong to the calling thread, so they are taken in this callback, which the sweep
    // runs on the reader thread. Asking later would miss the state at the moment of the free.
    track->onReadDestroyed = [&] { countsAtFree.set_value(CQuorAsyncCoreIOCP::GetThreadCounts()); };
    int oldPort = -1;
    reader.Run([&] {
        a = std::make_unique<SipEndpoint>(track);
        ASSERT_TRUE(a->OpenAndRead());
        oldPort = a->port;
        // The writer shares the reader's thread, so its completions are
        // among those that the detach drains.
        b = std::make_unique<SipEndpoint>();
        ASSERT_TRUE(b->Open());
        ASSERT_TRUE(b->AttachIOCP(b->fd.Get()));
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(b->SendTo(a->port, "in flight"));
        // Detaches while a's read is outstanding and five datagrams have been sent to it. The log
        // must still be empty at the end.
        a->Close();
        // Close has drained the five finished writes of b as well: four params are destroyed and
        // one stays with the parked record.
        EXPECT_EQ(b->track->writeDestroyed.load(), 4);
        const auto c = CQuorAsyncCoreIOCP::GetThreadCounts();
        // The key is still waiting for its marker, so it counts as detaching and not yet as
        // retiring.
        EXPECT_EQ(c.detaching, 1u);
        EXPECT_EQ(c.retiring, 0u);
    });
    auto freed = countsAtFree.get_future();
    ASSERT_EQ(freed.wait_for(kBound), std::future_status::ready);
    const CQuorAsyncCoreIOCP::ThreadCounts atFree = freed.get();
    // Retired by its marker, then kept through one sweep and freed by the next.
    EXPECT_EQ(atFree.detaching, 0u);
    // If the key was retired at sweep count 7, sweep 8 keeps it and sweep 9 frees it, so the count
    // at the free is 9.
    EXPECT_EQ(atFree.sweeps, atFree.lastRetiredAt + 2);
    reader.Run([&] {
        const auto c = CQuorAsyncCoreIOCP::GetThreadCounts();
        EXPECT_EQ(c.retiring, 0u);
        // The thread was started for this test, so the 1 is this key alone.
        EXPECT_EQ(c.freed, 1u);
        EXPECT_TRUE(b->SendTo(oldPort, "late"));
    });
    // Empty passes let a late completion surface, if there were one, before the log is checked.
    reader.Run([] {});
    reader.Run([] {});
    EXPECT_TRUE(a->log.Snapshot().empty());
    EXPECT_EQ(track->readDestroyed.load(), 1);
    reader.Run([&] { b.reset(); });             // attached on the reader thread
}

TEST_F(AsyncIO, ReadSlotMayDestroyItsOwnObject)
{
    auto track = std::make_shared<ParamTrack>();
    std::promise<void> keyFreed;
    track->onReadDestroyed = [&] { keyFreed.set_value(); };
    std::atomic<int> reads{0};
    const int aPort = StartReader(track);
    ASSERT_GT(StartWriter(), 0);
    reader.Run([&] {
        a->onRead = [&](const Event&) {
            // Counting comes first because the reset destroys the endpoint whose callback is
            // running, and with it the stored handler.
            ++reads;
            a.reset();
        };
    });
    Send(aPort, "one");
    // The second datagram may already be waiting when the first callback destroys the object. It
    // must not lead to another callback, so the count below stays 1.
    Send(aPort, "two");
    ASSERT_EQ(keyFreed.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(reads.load(), 1);
}

TEST_F(AsyncIO, PortUnreachableReadIsReissuedWithoutError)
{
    ASSERT_GT(StartWriter(), 0);
    int closedPort = -1;
    reader.Run([&] {
        int error = 0;
        a = std::make_unique<SipEndpoint>();
        ASSERT_TRUE(a->Open());
        {
            // A port that was just free, and is not the reader's own: nobody
            // listens there.
            quor::platform::CUniqueFd gone = quor::platform::OpenSocketUDP(Loopback(), 0, error);
            std::uint32_t addr = 0;
            ASSERT_TRUE(quor::platform::GetSocketLocalAddr(gone.Get(), addr, closedPort, error));
        }
        // Linux reports an ICMP port unreachable to a connected UDP socket as an error on a later
        // call. An unconnected socket would not be told, and the probe would prove nothing.
        ASSERT_TRUE(quor::platform::ConnectSocket(a->fd.Get(), Loopback(), closedPort, error));
        ASSERT_TRUE(a->AttachIOCP(a->fd.Get()));
        a->startsBeforeFailure = 1000;           // counts the starts
        ASSERT_TRUE(a->StartRead(new ReadParam(a->track)));
        ASSERT_TRUE(a->SendTo(closedPort, "probe"));
    });
    // The first StartRead brings the counter from 1000 to 999 and the reissue brings it to 998.
    // The counter is a field of the endpoint used on the reader thread, so it is read there.
    ASSERT_TRUE(WaitUntil([&] {
        int left = 0;
        reader.Run([&] { left = a->startsBeforeFailure; });
        return left <= 998;                      // the read was started again
    }));
    // The connected peer comes back on that port and is heard.
    writer.Run([&] {
        int error = 0;
        // An attached endpoint refuses a second attach, so b is closed before it gets a socket
        // bound to the very port that a is connected to.
        b->Close();
        b->fd = quor::platform::OpenSocketUDP(Loopback(), closedPort, error);
        ASSERT_TRUE(b->fd.IsValid());
        ASSERT_TRUE(b->AttachIOCP(b->fd.Get()));
    });
    Send(a->port, "back");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 1));
    EXPECT_EQ(a->log.Snapshot()[0].text, "back");
    EXPECT_EQ(a->log.Count(Event::ReadError), 0u);
}

TEST_F(AsyncIO, OtherReadFailureReportsOnceAndStopsReading)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    // Owns one end here so that the test can break the pipe at will. The other end goes to the
    // endpoint.
    quor::platform::CUniqueFd readEnd(fds[0]);
    reader.Run([&] {
        a = std::make_unique<SipEndpoint>();
        // Reading the write end of a pipe fails once the pipe breaks.
        a->fd = quor::platform::CUniqueFd(fds[1]);
        ASSERT_TRUE(a->AttachIOCP(a->fd.Get()));
        ASSERT_TRUE(a->StartRead(new ReadParam(a->track)));
    });
    // With the reader gone, the poller reports the write end, and the outstanding read is tried
    // and fails.
    readEnd.Reset();
    ASSERT_TRUE(a->log.WaitFor(Event::ReadError, 1));
    // Two empty passes leave room for a repeated report. The size check below would catch it.
    reader.Run([] {});
    reader.Run([] {});
    const std::vector<Event> events = a->log.Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 289);
    // Reading a descriptor that is open for writing alone gives EBADF.
    EXPECT_EQ(events[0].sysError, static_cast<unsigned>(EBADF));
    EXPECT_EQ(events[0].thread, reader.Id());
    bool attached = false;
    // A failed read ends reading but does not detach the key.
    reader.Run([&] { attached = a->IsAttachedIOCP(); });
    EXPECT_TRUE(attached);
}

TEST_F(AsyncIO, FailedReissueReportsAndReadingResumesOnlyWhenStartedAgain)
{
    const int aPort = StartReader();
    ASSERT_GT(StartWriter(), 0);
    // The outstanding read was started before this, so "first" is still delivered and it is the
    // reissue after it that gets refused.
    reader.Run([&] { a->startsBeforeFailure = 0; });   // the next start is refused
    Send(aPort, "first");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadError, 1));
    // No read is outstanding now, so this datagram waits in the socket's receive buffer until
    // reading is started again.
    Send(aPort, "second");
    reader.Run([] {});
    reader.Run([] {});
    EXPECT_EQ(a->log.Count(Event::ReadDone), 1u);
    const std::vector<Event> events = a->log.Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "first");
    EXPECT_EQ(events[1].code, 289);
    EXPECT_EQ(events[1].sysError, 5u);
    reader.Run([&] {
        a->startsBeforeFailure = -1;
        // Accepted because the failed reissue left no read outstanding. On success the key takes
        // over the new param and destroys the one it held.
        EXPECT_TRUE(a->StartRead(new ReadParam(a->track)));
        EXPECT_EQ(a->track->readDestroyed.load(), 1);   // the old param went with the new one
    });
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 2));
    // Index 2 follows the first ReadDone and the ReadError.
    EXPECT_EQ(a->log.Snapshot()[2].text, "second");
}

TEST_F(AsyncIO, WriteErrorReportedWithTheExactReportLine)
{
    ReportSink sink;
    ASSERT_GT(StartWriter(), 0);
    const int aPort = StartReader();
    reader.Run([&] {
        a->onError = [](const Event& e) {
            quor_socket_report_error(0, static_cast<int>(e.sysError), e.code, "127.0.0.1", 0);
        };
        // Port 0 is no destination: the send fails after StartWrite returned.
        EXPECT_TRUE(a->SendTo(0, "nowhere"));
        // The failure has not been reported from inside SendTo. It comes later through the port,
        // so a caller is not re-entered during its own call.
        EXPECT_TRUE(a->log.Snapshot().empty());
    });
    ASSERT_TRUE(a->log.WaitFor(Event::WriteError, 1));
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Codes()[0], -1);
    EXPECT_EQ(sink.Lines()[0], "ThreadName: xNetIoThread, QuorError: Async write IO failed [290], SysError: "
                               "Invalid argument [22], SocketType: UDP, Addr: 127.0.0.1:0");
    EXPECT_EQ(quor_socket_last_error(), 290);
    // The failed write is parked like any finished one.
    reader.Run([&] {
        EXPECT_EQ(a->track->writeDestroyed.load(), 0);
        EXPECT_TRUE(a->SendTo(aPort, "to myself"));
    });
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 1));
    // A second finished write takes the parking place, so the count of destroyed write params goes
    // from 0 to 1.
    reader.Run([&] { EXPECT_EQ(a->track->writeDestroyed.load(), 1); });
}

TEST_F(AsyncIO, BothFacesShareTheThreadsPort)
{
    ASSERT_GT(StartWriter(), 0);
    std::unique_ptr<WebEndpoint> w;
    const int aPort = StartReader();
    int wPort = -1;
    reader.Run([&] {
        w = std::make_unique<WebEndpoint>();
        ASSERT_TRUE(w->OpenAndRead());
        wPort = w->port;
    });
    Send(aPort, "sip");
    Send(wPort, "webrtc");
    ASSERT_TRUE(a->log.WaitFor(Event::ReadDone, 1));
    ASSERT_TRUE(w->log.WaitFor(Event::ReadDone, 1));
    EXPECT_EQ(a->log.Snapshot()[0].text, "sip");
    EXPECT_EQ(w->log.Snapshot()[0].text, "webrtc");
    EXPECT_EQ(w->log.Snapshot()[0].thread, reader.Id());
    // Declared in the test, so TearDown does not know it. It has to be detached on the reader
    // thread before the local goes out of scope.
    reader.Run([&] { w.reset(); });
}

TEST(AsyncThreadEnd, KeysOfAnEndedThreadAreFreedWithItsStorage)
{
    // The long default period keeps a sweep from freeing the detached key before the thread ends.
    CQuorAsyncCoreIOCP::SetRetirePeriod(CQuorAsyncCoreIOCP::kDefaultRetirePeriodMs);
    IoThread t;
    ASSERT_TRUE(t.Start());
    auto stillAttached = std::make_shared<ParamTrack>();
    auto detached = std::make_shared<ParamTrack>();
    std::unique_ptr<SipEndpoint> a;
    t.Run([&] {
        a = std::make_unique<SipEndpoint>(stillAttached);
        ASSERT_TRUE(a->OpenAndRead());
        // Local to this call, so the object itself is gone when Run returns, while its closed key
        // stays behind with the thread.
        SipEndpoint c(detached);
        ASSERT_TRUE(c.OpenAndRead());
        c.Close();
    });
    t.Run([] {});
    EXPECT_EQ(detached->readDestroyed.load(), 0);   // waiting for a sweep
    t.StopThread();
    EXPECT_EQ(detached->readDestroyed.load(), 1);
    // A key still attached belongs to its object, so the end of the thread leaves it alone.
    EXPECT_EQ(stillAttached->readDestroyed.load(), 0);
    // Its thread is gone, so the object frees its key by itself.
    EXPECT_FALSE(a->IsAttachedIOCP());
    a.reset();
    EXPECT_EQ(stillAttached->readDestroyed.load(), 1);
}

// --- the two faces differ only in their error slots

template <class T>
class AsyncFaces : public ::testing::Test {};

// Each face struct holds the endpoint type and the codes and texts that the typed test expects of
// it. Another face needs one more such struct and an entry in Faces.
struct SipFace {
    using Endpoint = SipEndpoint;
    static constexpr int kRead = 289;
    static constexpr int kWrite = 290;
    static constexpr const char* kReadText = "";
    static constexpr const char* kWriteText = "";
};
struct WebFace {
    using Endpoint = WebEndpoint;
    static constexpr int kRead = 101;
    static constexpr int kWrite = 102;
    static constexpr const char* kReadText = "Async read IO failed";
    static constexpr const char* kWriteText = "Async write IO failed";
};
using Faces = ::testing::Types<SipFace, WebFace>;
TYPED_TEST_SUITE(AsyncFaces, Faces);

TYPED_TEST(AsyncFaces, ErrorSlotsCarryTheFacesNumbersAndTexts)
{
    CQuorAsyncCoreIOCP::SetRetirePeriod(10);
    IoThread t;
    ASSERT_TRUE(t.Start());
    std::unique_ptr<typename TypeParam::Endpoint> e;
    ReadParam* refused = nullptr;
    t.Run([&] {
        e = std::make_unique<typename TypeParam::Endpoint>();
        ASSERT_TRUE(e->Open());
        ASSERT_TRUE(e->AttachIOCP(e->fd.Get()));
        e->startsBeforeFailure = 0;
        refused = new ReadParam(e->track);
        // An attached endpoint whose start fails reports it through the error slot as well as by
        // the return value. On an unattached one, as tested above, the refusal gives no callback.
        EXPECT_FALSE(e->StartRead(refused));
        e->startsBeforeFailure = -1;
        EXPECT_TRUE(e->StartRead(new ReadParam(e->track)));
        EXPECT_TRUE(e->SendTo(0, "nowhere"));
    });
    ASSERT_TRUE(e->log.WaitFor(Event::WriteError, 1));
    const std::vector<Event> events = e->log.Snapshot();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Event::ReadError);
    EXPECT_EQ(events[0].code, TypeParam::kRead);
    EXPECT_EQ(events[0].sysError, 5u);
    EXPECT_EQ(events[0].text, TypeParam::kReadText);
    // The event names the refused param, so the owner can tell which start failed.
    EXPECT_EQ(events[0].param, refused);
    EXPECT_EQ(events[1].code, TypeParam::kWrite);
    EXPECT_EQ(events[1].sysError, static_cast<unsigned>(EINVAL));
    EXPECT_EQ(events[1].text, TypeParam::kWriteText);
    EXPECT_EQ(e->track->readDestroyed.load(), 0);   // the refused param stayed ours
    // Deleted after the comparison above, which needs the address to belong to no other param.
    delete refused;
    t.Run([&] { e.reset(); });
    CQuorAsyncCoreIOCP::SetRetirePeriod(CQuorAsyncCoreIOCP::kDefaultRetirePeriodMs);
}

}  // namespace

// A server thread builds messages and hands copies to a build thread, which
// sets the body and serialises them while the server thread keeps changing
// its originals. Run under ThreadSanitizer, this shows that a handed-over
// copy shares no field with the original and that the reference count is
// safe across threads.

#include "sip/message/CMsgDataSIP.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/CQuorThreadArena.h"

namespace {

constexpr int kMessages = 400;

struct Job {
    CMsgDataSIP* set;        // one reference held by the job
    int serial;
};

class JobQueue {
public:
    void Push(Job job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(job);
        m_ready.notify_one();
    }
    Job Pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_jobs.empty(); });
        Job job = m_jobs.front();
        m_jobs.pop_front();
        return job;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
};

std::string Agent(int serial) { return "agent-" + std::to_string(serial); }

void Fill(CMsgDataSIP& m, int serial)
{
    m.SetMethod("INVITE");
    m.SetRequestUri("sip:bob@192.0.2.4");
    m.SetCallId(("call-" + std::to_string(serial) + "@192.0.2.1").c_str());
    m.SetToUri("<sip:bob@example.com>");
    m.SetFrom("<sip:alice@example.com>;tag=f");
    m.SetCSeqNumber("INVITE", serial + 1);
    m.SetUserAgent(Agent(serial).c_str());
    m.SetContact("");
    m.SetContactUser("alice", "");
    m.BuildContact("192.0.2.1", 5060, "udp");
    m.BuildVia("UDP", "192.0.2.1", 5060, ("z9hG4bK" + std::to_string(serial)).c_str());
    m.AddCustomHeader("X-Serial", std::to_string(serial).c_str());
}

TEST(MsgDataThreads, HandedOverCopiesSerialiseWhileOriginalsChange)
{
    JobQueue toBuild;
    int built = 0;
    int mismatches = 0;

    std::thread buildThread([&] {
        CQuorScopedArena arena;
        for (int i = 0; i < kMessages; ++i) {
            // One job; its stack strings end before the arena is reset.
            {
                Job job = toBuild.Pop();
                job.set->SetBody("", "v=0\r\n");
                CQuorString text;
                const bool ok = job.set->ToText(text);
                if (ok && std::string(text.GetBuffer()).find("User-Agent: " + Agent(job.serial) + "\r\n") !=
                              std::string::npos)
                    ++built;
                else
                    ++mismatches;
                CMsgDataSIP::Release(job.set);
            }
            arena->Reset();
        }
    });

    {
        CQuorScopedArena arena;
        auto* original = new CMsgDataSIP;
        original->AddRef();
        for (int serial = 0; serial < kMessages; ++serial) {
            {
                Fill(*original, serial);
                CMsgDataSIP* copy = original->Clone();
                copy->AddRef();
                toBuild.Push({copy, serial});
                // The resend path: the original changes right after the hand-over.
                original->SetUserAgent("changed after hand-over");
                original->SetContact("<sip:other@192.0.2.9>");
                original->BuildVia("TCP", "192.0.2.9", 5070, "z9hG4bKresend");
                CQuorString text;
                original->ToText(text);
            }
            arena->Reset();
        }
        CMsgDataSIP::Release(original);
    }
    buildThread.join();
    EXPECT_EQ(built, kMessages);
    EXPECT_EQ(mismatches, 0);
}

// Holders on two threads release one set; whichever releases last destroys
// it, after every write the other made.
TEST(MsgDataThreads, ReferencesReleasedOnTwoThreads)
{
    JobQueue handOver;
    std::thread other([&] {
        for (int i = 0; i < kMessages; ++i) {
            Job job = handOver.Pop();
            CMsgDataSIP::Release(job.set);
        }
    });
    for (int i = 0; i < kMessages; ++i) {
        auto* set = new CMsgDataSIP;
        set->AddRef();
        set->AddRef();
        handOver.Push({set, i});
        CMsgDataSIP::Release(set);
    }
    other.join();
}

}  // namespace

// The registrar's user records and pool, the line records and table, and
// the classification of a request's source that calls, chat and presence
// rely on. Pool and server live on a framework thread of their own, as on
// the SIP server thread; peer addresses are records the tests make, or come
// from the server's own UDP socket.
#include <iterator>
#include <vector>
#include <memory>
#include <gtest/gtest.h>

#include <string>

#include "net/CQuorSocketAddr.h"
#include "runtime/CQuorThreadArena.h"
#include "sip/message/CMsgSIP.h"
#include "sip/server/CLineSIP.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CUserPool.h"
#include "sip/server/CUserSIP.h"
#include "tests/sip/server/ServerTestSupport.h"
#include "tests/support/SocketAddrSupport.h"

namespace {

using servertest::ServerFixture;
using servertest::ServerThread;

// transport 0 UDP, 1 TCP, 2 TLS; stream peers get a connection id.
CPeerAddrSIP Peer(const char* ip, int port, int transport = 0, std::uint64_t serial = 7, long long connection = 3)
{
    return CPeerAddrSIP(quortest::UnownedHandle(ip, port, transport, serial, transport ? connection : -1));
}

std::string Register(const char* user, const char* host, const char* via = "10.1.1.5:5062")
{
    // Copied to std::string first because a string literal and a plain char pointer cannot be
    // joined with +.
    std::string u = user, h = host;
    std::string text = "REGISTER sip:" + h + " SIP/2.0\r\n";
    if (via && *via)
        text += std::string("Via: SIP/2.0/UDP ") + via + ";branch=z9hG4bKrec1\r\n";
    text += "From: <sip:" + u + "@" + h + ">;tag=r1\r\n"
            "To: <sip:" + u + "@" + h + ">\r\n"
            "Call-ID: rec-1@10.1.1.5\r\n"
            "CSeq: 1 REGISTER\r\n"
            "Contact: <sip:" + u + "@10.1.1.5:5062>\r\n"
            "Content-Length: 0\r\n\r\n";
    return text;
}

TEST(UserRecord, RootAndAttachedGetters)
{
    // The constructor takes name, codecs, password, while the pool's AddUser takes name, password,
    // codecs. All are strings, so a swap would still compile.
    CUserSIP root("Alice", "32", "secret");
    EXPECT_STREQ("Alice", root.GetName());
    EXPECT_STREQ("Alice", root.GetAuthUser());
    EXPECT_STREQ("Alice", root.GetLoginName());
    EXPECT_EQ(-1, root.GetExpiry());
    EXPECT_EQ(-1, root.GetRegisterTime());
    EXPECT_FALSE(root.IsRegistered());
    EXPECT_STREQ("0.0.0.0", root.GetContactHost());

    // An attached entry has just its name for itself. Login name, auth user, password and codecs
    // are answered from the root, and the root counts its entries.
    CUserSIP entry(&root, "desk");
    EXPECT_TRUE(entry.IsAttached());
    EXPECT_STREQ("desk", entry.GetName());
    EXPECT_STREQ("Alice", entry.GetLoginName());
    EXPECT_STREQ("Alice", entry.GetAuthUser());
    EXPECT_STREQ("secret", entry.GetPassword());
    EXPECT_STREQ("32", entry.GetCodecs());
    EXPECT_EQ(1, root.GetAttachedCount());

    // The entry follows the root's later changes.
    root.SetPasswordCodecs("other", "2");
    EXPECT_STREQ("other", entry.GetPassword());
    EXPECT_STREQ("2", entry.GetCodecs());

    // Detaching works from the entry's side and must also lower the root's count, here from 1 to
    // 0. The entry itself lives on.
    entry.Detach();
    EXPECT_FALSE(entry.IsAttached());
    EXPECT_EQ(0, root.GetAttachedCount());
}

TEST(UserRecord, RootGoingFirstCutsItsEntriesLoose)
{
    // On the heap so that it can be destroyed before its entry. As two locals the entry would go
    // first, and the case under test would not arise.
    auto* root = new CUserSIP("bob", "", "pw");
    CUserSIP entry(root, "phone2");
    delete root;
    EXPECT_FALSE(entry.IsAttached());
    // With the root gone the auth user falls back to the entry's own name. While attached it would
    // have been the root's, "bob".
    EXPECT_STREQ("phone2", entry.GetAuthUser());
}

TEST(UserRecord, RegisterReadsViaHostDomainAndConnection)
{
    // The tests that parse messages on the test's own thread open an arena first. Those that build
    // no message do without, and the pool and server tests run on a ServerThread instead.
    CQuorScopedArena arena;
    struct Case {
        const char* name;
        const char* via;
        int transport;
        const char* contactHost;
        long long connection;
    };
    // The contact host follows the Via, and without a Via it stays at the unregistered 0.0.0.0.
    // The connection id follows the peer: 9 is handed to Peer in each case, but the UDP row
    // expects 0 because a datagram source has no connection.
    const Case cases[] = {
        {"udp_with_via", "10.1.1.5:5062", 0, "10.1.1.5", 0},
        {"tcp_with_via", "phone.example:5070", 1, "phone.example", 9},
        {"tls_without_via", "", 2, "0.0.0.0", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserSIP user("alice", "", "pw");
        CMsgSIP request;
        ASSERT_TRUE(request.Parse(Register("alice", "example.com", c.via).c_str()));
        // The peer's IP is the same for all three cases, so "phone.example" in the second can come
        // from nowhere but the Via.
        user.Register(request, Peer("10.1.1.5", 5062, c.transport, 7, 9), 30);
        EXPECT_TRUE(user.IsRegistered());
        EXPECT_EQ(30, user.GetExpiry());
        EXPECT_GT(user.GetRegisterTime(), 0);
        EXPECT_STREQ(c.contactHost, user.GetContactHost());
        EXPECT_STREQ("example.com", user.GetDomain());
        EXPECT_EQ(c.connection, user.GetConnectionId());
    }
}

TEST(UserRecord, UnregisterGivesTheLoginNameBack)
{
    CQuorScopedArena arena;
    CUserSIP root("alice", "", "pw");
    CUserSIP entry(&root, "desk");
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(Register("alice", "example.com").c_str()));
    // Root and entry take the same request in turn. Both must end with login name "alice": the
    // root from its own name, the entry through its root, although its own name is "desk".
    for (CUserSIP* u : {&root, &entry}) {
        u->Register(request, Peer("10.1.1.5", 5062), 30);
        u->Unregister();
        EXPECT_FALSE(u->IsRegistered());
        EXPECT_EQ(-1, u->GetExpiry());
        EXPECT_EQ(-1, u->GetRegisterTime());
        EXPECT_EQ(0, u->GetConnectionId());
        EXPECT_FALSE(u->GetPeerAddr().HasRecord());
        // A phone registering again is indexed under its login name.
        EXPECT_STREQ("alice", u->GetLoginName());
    }
}

TEST(UserRecord, ThirtySecondsExpireAtTheSixthCountDown)
{
    CQuorScopedArena arena;
    CUserSIP user("alice", "", "pw");
    CMsgSIP request;
    ASSERT_TRUE(request.Parse(Register("alice", "example.com").c_str()));
    user.Register(request, Peer("10.1.1.5", 5062), 30);
    // Every 10 s: 20, 10, 0, -10, -20, then below -10: 50 to 60 s after the
    // registration, depending on where in the 10 s period it came.
    int sweeps = 0;
    bool expired = false;
    // The limit of 20 turns a record that does not expire into a failed comparison below instead
    // of an endless loop.
    while (!expired && sweeps < 20) {
        user.CountDown(expired);
        ++sweeps;
    }
    EXPECT_EQ(6, sweeps);
}

TEST(UserRecord, AddressRequestGoesToTheRegisteredContact)
{
    CQuorScopedArena arena;
    CUserSIP user("alice", "", "pw");
    CMsgSIP reg;
    ASSERT_TRUE(reg.Parse(Register("alice", "example.com", "10.1.1.5:5070").c_str()));
    // Registered over TCP although the Via text says UDP. The request URI below ends in
    // transport=tcp, so the transport is taken from the peer. Its port is 5070, not the 5062 of
    // the Contact header.
    user.Register(reg, Peer("10.1.1.5", 5070, 1), 30);

    CMsgSIP request;
    request.SetMethod("MESSAGE");
    CQuorString login, password;
    ASSERT_TRUE(user.AddressRequest(request, "Server", "srv", "", "", "", login, password));
    CQuorString text;
    request.GetRequestUri(text);
    EXPECT_STREQ("sip:alice@10.1.1.5:5070;transport=tcp", text.GetBuffer());
    request.GetFromUri(text);
    EXPECT_NE(-1, text.Find("sip:srv@example.com")) << text.GetBuffer();
    EXPECT_NE(-1, text.Find("Server")) << text.GetBuffer();
    request.GetToUri(text);
    EXPECT_NE(-1, text.Find("sip:alice@example.com")) << text.GetBuffer();
    EXPECT_STREQ("alice", login.GetBuffer());
    EXPECT_STREQ("pw", password.GetBuffer());
    // The request also takes over the registered peer address, so the transport and the URI name
    // the same destination.
    EXPECT_TRUE(request.TransportAddr().GetPeerAddr().IsEqual(user.GetPeerAddr()));

    // Without caller texts the From is the target at the user's domain.
    CMsgSIP notify;
    notify.SetMethod("NOTIFY");
    // Here "srv" is passed as the last text with the first two empty, and it does not become the
    // From user.
    ASSERT_TRUE(user.AddressRequest(notify, "", "", "", "", "srv", login, password));
    notify.GetFromUri(text);
    EXPECT_NE(-1, text.Find("sip:alice@example.com")) << text.GetBuffer();

    // A user that has not registered has no contact to send to, so the call reports false.
    CUserSIP never("bob", "", "pw");
    EXPECT_FALSE(never.AddressRequest(notify, "", "", "", "", "", login, password));
}

// --- the pool, on a framework thread

class UserPoolTest : public ::testing::Test {
protected:
    // The assertion leaves this helper alone, not the test that called it. Likewise an ASSERT
    // inside a job ends that job, and the test goes on with its next statement.
    void On(const std::function<void()>& f) { ASSERT_TRUE(m_thread.Run(f)); }
    void TearDown() override
    {
        // The pool must be destroyed on the thread it was made on. Left to the member destructor,
        // it would be deleted on the test's own thread.
        m_thread.Run([this] { m_pool.reset(); });
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_thread.IsRunning());
        // A fatal failure here or in the check above keeps the test body from running, so the
        // tests can use m_pool without checking it.
        On([this] { m_pool = std::make_unique<CUserPool>(); });
    }

    ServerThread m_thread{"xUserPoolTest"};
    std::unique_ptr<CUserPool> m_pool;
};

TEST_F(UserPoolTest, AddAttachAndTheirErrors)
{
    On([this] {
        EXPECT_FALSE(m_pool->AddUser("", "pw", ""));
        EXPECT_EQ(225, m_pool->GetLastError());
        EXPECT_TRUE(m_pool->AddUser("Alice", "pw", "3"));
        // Same name in other letter case: new password and codecs.
        EXPECT_TRUE(m_pool->AddUser("ALICE", "pw2", "2"));
        // The second AddUser updated the record in place: names are compared without regard to
        // case, so "ALICE" adds nothing to the count.
        EXPECT_EQ(1u, m_pool->GetUserCount());
        ASSERT_NE(nullptr, m_pool->FindUser("alice"));
        EXPECT_STREQ("pw2", m_pool->FindUser("alice")->GetPassword());

        // Three separate refusals follow: 224 for a root that does not exist, 252 for a name
        // already taken, 277 for a root that is itself an attached entry. Attachment is therefore
        // one level deep.
        EXPECT_FALSE(m_pool->AttachUser("desk", "nobody"));
        EXPECT_EQ(224, m_pool->GetLastError());
        EXPECT_TRUE(m_pool->AttachUser("desk", "alice"));
        EXPECT_FALSE(m_pool->AttachUser("desk", "alice"));
        EXPECT_EQ(252, m_pool->GetLastError());
        EXPECT_FALSE(m_pool->AttachUser("desk2", "desk"));
        EXPECT_EQ(277, m_pool->GetLastError());

        // Removing the root takes its entries with it.
        m_pool->RemoveUser("alice");
        // Removal by name takes effect at once for the root and its entry alike, unlike the
        // deletion of an attached entry after Unregister, which waits for the end of the job.
        EXPECT_EQ(nullptr, m_pool->FindUser("alice"));
        EXPECT_EQ(nullptr, m_pool->FindUser("desk"));
        EXPECT_EQ(0u, m_pool->GetUserCount());
    });
}

TEST_F(UserPoolTest, RegistrationIndexFollowsTheSource)
{
    On([this] {
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("alice", "example.com").c_str()));
        ASSERT_TRUE(m_pool->AddUser("alice", "pw", ""));
        CUserSIP* alice = m_pool->FindUser("alice");
        // Two sources that differ in the port alone. That is enough to make them different keys in
        // the registration index.
        const CPeerAddrSIP first = Peer("10.1.1.5", 5062);
        const CPeerAddrSIP moved = Peer("10.1.1.5", 5099);
        // Being in the pool is not enough: FindRegistered looks at current registrations, while
        // FindUser finds the record by name either way.
        EXPECT_EQ(nullptr, m_pool->FindRegistered("alice", first));

        // 501 is the registration id, a second way to the same record through FindByRegId. The
        // address index and the id index have to stay in step through refresh and un-registration.
        ASSERT_TRUE(m_pool->SetRegistered(&reg, alice, first, 30, 501));
        EXPECT_EQ(alice, m_pool->FindRegistered("alice", first));
        EXPECT_EQ(alice, m_pool->FindRegistered("ALICE", first));
        EXPECT_EQ(alice, m_pool->FindByRegId(501));
        // The index key is the login name, a colon and the address's own key, and the record keeps
        // a copy of it. The pool can then find the old entry when the source changes.
        CQuorString key;
        first.GetKey(key);
        EXPECT_STREQ(("alice:" + std::string(key.GetBuffer())).c_str(), alice->GetContactKey());

        // A refresh from another port moves the entry and keeps the id.
        ASSERT_TRUE(m_pool->SetRegistered(nullptr, alice, moved, 30));
        EXPECT_EQ(nullptr, m_pool->FindRegistered("alice", first));
        EXPECT_EQ(alice, m_pool->FindRegistered("alice", moved));
        EXPECT_EQ(alice, m_pool->FindByRegId(501));

        // A root record outlives its registration, so the pointer stays usable. Both index entries
        // go and the stored key is emptied.
        m_pool->Unregister(alice);
        EXPECT_EQ(nullptr, m_pool->FindRegistered("alice", moved));
        EXPECT_EQ(nullptr, m_pool->FindByRegId(501));
        EXPECT_TRUE(alice->GetContactKey().IsEmpty());

        // Registering again after an un-registration is found again.
        ASSERT_TRUE(m_pool->SetRegistered(&reg, alice, first, 30, 502));
        EXPECT_EQ(alice, m_pool->FindRegistered("alice", first));
    });
}

TEST_F(UserPoolTest, AttachedEntryIsDeletedAfterTheJobThatUnregisteredIt)
{
    On([this] {
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("alice", "example.com").c_str()));
        ASSERT_TRUE(m_pool->AddUser("alice", "pw", ""));
        ASSERT_TRUE(m_pool->AttachUser("desk", "alice"));
        CUserSIP* desk = m_pool->FindUser("desk");
        ASSERT_TRUE(m_pool->SetRegistered(&reg, desk, Peer("10.1.1.6", 5062), 30, 77));
        // Indexed under the root's login name.
        EXPECT_EQ(desk, m_pool->FindRegistered("alice", Peer("10.1.1.6", 5062)));
        m_pool->Unregister(desk);
        // Still there for the rest of this job.
        EXPECT_EQ(desk, m_pool->FindUser("desk"));
        // The entry is queued for deletion, not deleted, because code further up in the same job
        // may still hold the pointer.
        EXPECT_EQ(1, m_pool->GetQueuedRemovalCount());
    });
    // The posted job ran before this one.
    On([this] {
        EXPECT_EQ(nullptr, m_pool->FindUser("desk"));
        ASSERT_NE(nullptr, m_pool->FindUser("alice"));
        // Deleting the entry also took it off the root's count, while the root stays in the pool.
        EXPECT_EQ(0, m_pool->FindUser("alice")->GetAttachedCount());
    });
}

TEST_F(UserPoolTest, SweepUnregistersExpiredRegistrationsOnly)
{
    On([this] {
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("alice", "example.com").c_str()));
        ASSERT_TRUE(m_pool->AddUser("alice", "pw", ""));
        ASSERT_TRUE(m_pool->AddUser("bob", "pw", ""));
        ASSERT_TRUE(m_pool->SetRegistered(&reg, m_pool->FindUser("alice"), Peer("10.1.1.5", 5062), 30, 1));
        ASSERT_TRUE(m_pool->SetRegistered(&reg, m_pool->FindUser("bob"), Peer("10.1.1.7", 5062), 3600, 2));
        // After five sweeps alice's 30 seconds stand at -20 and the record is still registered.
        // The sixth removes it, while bob's 3600 have merely dropped to 3540.
        for (int i = 0; i < 5; ++i)
            m_pool->SweepExpired();
        EXPECT_TRUE(m_pool->FindUser("alice")->IsRegistered());
        m_pool->SweepExpired();
        EXPECT_FALSE(m_pool->FindUser("alice")->IsRegistered());
        EXPECT_TRUE(m_pool->FindUser("bob")->IsRegistered());
        EXPECT_EQ(1u, m_pool->GetRegisteredCount());
    });
}

TEST_F(UserPoolTest, SweepExpiresEachRecordWhenItsOwnCountDownWould)
{
    // The pool visits only the records due; each must still leave at the
    // very sweep the 10 s count-down of its own gives, and show the same
    // seconds left in between.
    const int expiries[] = {-20, -11, -10, -5, 0, 5, 9, 10, 29, 30, 35, 3600};
    On([&] {
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("alice", "example.com").c_str()));
        std::vector<std::unique_ptr<CUserSIP>> alone;
        std::vector<int> leftAt(std::size(expiries), 0);
        // Each expiry gets its own name and port, u0 at 6000 up to u11 at 6011, so no record
        // displaces another in the index. A twin outside the pool registers with the same values
        // and serves as the reference.
        for (std::size_t i = 0; i < std::size(expiries); ++i) {
            const std::string name = "u" + std::to_string(i);
            ASSERT_TRUE(m_pool->AddUser(name.c_str(), "pw", ""));
            const CPeerAddrSIP peer = Peer("10.1.1.5", 6000 + static_cast<int>(i));
            ASSERT_TRUE(m_pool->SetRegistered(&reg, m_pool->FindUser(name.c_str()), peer, expiries[i], 10 + i));
            alone.push_back(std::make_unique<CUserSIP>(name.c_str(), "", "pw"));
            alone.back()->Register(reg, peer, expiries[i]);
        }
        // 400 sweeps are enough for the longest expiry. 30 goes at sweep 6 and each further 10
        // seconds add one sweep, so 3600 goes at 6 + 357 = 363. By the same step -20 goes at the
        // first.
        for (int sweep = 1; sweep <= 400; ++sweep) {
            m_pool->SweepExpired();
            for (std::size_t i = 0; i < std::size(expiries); ++i) {
                // Zero means still registered. Sweeps are numbered from 1, so it cannot be
                // mistaken for a real sweep number.
                if (leftAt[i])
                    continue;
                bool expired = false;
                // Pool and twin have each had the same number of sweeps at this point. Comparing
                // before the twin's count-down would be off by one.
                alone[i]->CountDown(expired);
                CUserSIP* pooled = m_pool->FindUser(("u" + std::to_string(i)).c_str());
                ASSERT_NE(nullptr, pooled);
                // Catches both errors, a pooled record that leaves too early and one that stays
                // too long.
                EXPECT_EQ(expired, !pooled->IsRegistered()) << "expiry " << expiries[i] << " sweep " << sweep;
                if (expired)
                    leftAt[i] = sweep;
                else
                    EXPECT_EQ(alone[i]->GetExpiry(), pooled->GetExpiry()) << "expiry " << expiries[i];
            }
        }
        // Without this check an expiry that both sides failed to end within the 400 sweeps would
        // go unnoticed.
        for (std::size_t i = 0; i < std::size(expiries); ++i)
            EXPECT_GT(leftAt[i], 0) << "expiry " << expiries[i];
        EXPECT_EQ(6, leftAt[9]);
        EXPECT_EQ(0u, m_pool->GetRegisteredCount());
    });
}

TEST_F(UserPoolTest, RefreshStartsTheCountDownAgainAndAMovedRecordKeepsItsSecondsLeft)
{
    On([this] {
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("alice", "example.com").c_str()));
        ASSERT_TRUE(m_pool->AddUser("alice", "pw", ""));
        CUserSIP* alice = m_pool->FindUser("alice");
        ASSERT_TRUE(m_pool->SetRegistered(&reg, alice, Peer("10.1.1.5", 5062), 30, 1));
        for (int i = 0; i < 3; ++i)
            m_pool->SweepExpired();
        EXPECT_EQ(0, alice->GetExpiry());
        // The record is at 0 after three sweeps. Had the old schedule stood, it would go after
        // three more; the refresh must give it six again, so it is still registered at -20 after
        // five.
        ASSERT_TRUE(m_pool->SetRegistered(nullptr, alice, Peer("10.1.1.5", 5062), 30));
        EXPECT_EQ(30, alice->GetExpiry());
        for (int i = 0; i < 5; ++i)
            m_pool->SweepExpired();
        EXPECT_TRUE(alice->IsRegistered());
        EXPECT_EQ(-20, alice->GetExpiry());
        m_pool->SweepExpired();
        EXPECT_FALSE(alice->IsRegistered());

        // A record that another takes the place of in the index is no
        // longer swept: its seconds left stay where they were.
        ASSERT_TRUE(m_pool->AddUser("bob", "pw", ""));
        ASSERT_TRUE(m_pool->AttachUser("desk", "bob"));
        CUserSIP* bob = m_pool->FindUser("bob");
        CUserSIP* desk = m_pool->FindUser("desk");
        // desk logs in under its root's name, so bob and desk at the same address share one index
        // key. Registering desk below therefore pushes bob out of the index.
        ASSERT_TRUE(m_pool->SetRegistered(&reg, bob, Peer("10.1.1.8", 5062), 30, 2));
        m_pool->SweepExpired();
        ASSERT_TRUE(m_pool->SetRegistered(&reg, desk, Peer("10.1.1.8", 5062), 30, 3));
        EXPECT_TRUE(bob->GetContactKey().IsEmpty());
        for (int i = 0; i < 10; ++i)
            m_pool->SweepExpired();
        // One sweep took bob from 30 to 20 before he was displaced. The ten that follow leave him
        // at 20, still registered, while desk expires at its sixth.
        EXPECT_EQ(20, bob->GetExpiry());
        EXPECT_TRUE(bob->IsRegistered());
        // desk may still be read here: the expired entry is deleted by a job that runs after this
        // one.
        EXPECT_FALSE(desk->IsRegistered());
    });
}

// --- lines and the source of a request, on the server

class LineServerTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        m_port = Open(0);
        ASSERT_GT(m_port, 0);
    }
    // A request from peer with the request-URI user and a Contact user.
    static CMsgSIP Incoming(const char* requestUser, const char* contactUser, const CPeerAddrSIP& peer)
    {
        std::string r = requestUser, c = contactUser;
        std::string text = "INVITE sip:" + r + "@127.0.0.1 SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bKcl1\r\n"
                           "From: <sip:caller@127.0.0.1>;tag=c1\r\n"
                           "To: <sip:" + r + "@127.0.0.1>\r\n"
                           "Call-ID: classify-1@127.0.0.1\r\n"
                           "CSeq: 1 INVITE\r\n"
                           "Contact: <sip:" + c + "@127.0.0.1:5999>\r\n"
                           "Content-Length: 0\r\n\r\n";
        CMsgSIP m;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(m.Parse(text.c_str()));
        m.SetAddress(peer);
        return m;
    }
    // The user name serves as address-of-record user, user and login alike. The tests hand the new
    // line straight to the table and do not delete it themselves, even when Add returns an error.
    CLineSIP* NewLine(std::uint32_t id, int transport, const char* aorUser, const char* server, int port)
    {
        std::string aor = std::string("<sip:") + aorUser + "@example.com>";
        return new CLineSIP(id, transport, aor.c_str(), aorUser, aorUser, "pw", "example.com", server, port);
    }

    int m_port = -1;
};

TEST_F(LineServerTest, TableAddRules)
{
    OnServer([this] {
        CLineTableSIP& lines = m_server->GetLines();
        EXPECT_EQ(0, lines.Add(NewLine(1, 0, "any", "255.255.255.255", -1)));
        EXPECT_EQ(0, lines.Add(NewLine(2, 1, "anytcp", "255.255.255.255", 0)));
        // A catch-all never resolves: it has no address.
        EXPECT_FALSE(lines.Find(1)->GetPeerAddr().HasAddr());
        // A name is never looked up: the transport's error, no record.
        const int error = lines.Add(NewLine(3, 0, "named", "no-such-host.invalid", 5060));
        EXPECT_NE(0, error);
        EXPECT_EQ(nullptr, lines.Find(3));
        EXPECT_EQ(0, lines.Add(NewLine(4, 0, "real", "127.0.0.1", 5070)));
        EXPECT_TRUE(lines.Find(4)->GetPeerAddr().HasAddr());
        EXPECT_EQ(230, lines.Add(NewLine(4, 0, "again", "127.0.0.1", 5071)));
        EXPECT_EQ(3u, lines.GetCount());
        EXPECT_TRUE(lines.Remove(4));
        EXPECT_FALSE(lines.Remove(4));
    });
}

TEST_F(LineServerTest, MatchingByAddressThenUser)
{
    OnServer([this] {
        CLineTableSIP& lines = m_server->GetLines();
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int type = 0;
        const CPeerAddrSIP nowhere = Peer("127.0.0.9", 5060);
        // Empty table: none.
        EXPECT_FALSE(m_server->ClassifySource(Incoming("bob", "x", nowhere), user, line, type));
        EXPECT_EQ(CMainServerSIP::kSourceNone, type);

        ASSERT_EQ(0, lines.Add(NewLine(10, 0, "solo", "127.0.0.1", 5081)));
        ASSERT_EQ(0, lines.Add(NewLine(11, 0, "sales", "127.0.0.1", 5082)));
        ASSERT_EQ(0, lines.Add(NewLine(12, 0, "support", "127.0.0.1", 5082)));
        // The socket serial is part of an address's identity. Hand-made peers must borrow it from
        // a resolved line, or none of the matches below would succeed.
        const std::uint64_t serial = lines.Find(10)->GetPeerAddr().GetSocketSerial();
        const CPeerAddrSIP fromSolo = Peer("127.0.0.1", 5081, 0, serial);
        const CPeerAddrSIP fromShared = Peer("127.0.0.1", 5082, 0, serial);

        // One line at the address: that line, whatever the user.
        EXPECT_TRUE(m_server->ClassifySource(Incoming("whoever", "x", fromSolo), user, line, type));
        EXPECT_EQ(CMainServerSIP::kSourceLine, type);
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(10u, line->GetLineId());
        // Two lines sharing it: the request-URI user decides, case folded.
        EXPECT_TRUE(m_server->ClassifySource(Incoming("SUPPORT", "x", fromShared), user, line, type));
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(12u, line->GetLineId());
        EXPECT_FALSE(m_server->ClassifySource(Incoming("nobody", "x", fromShared), user, line, type));
        EXPECT_EQ(nullptr, line);
        // Same address through another socket is another source.
        EXPECT_FALSE(m_server->ClassifySource(Incoming("solo", "x", Peer("127.0.0.1", 5081, 0, serial + 1)), user,
                                              line, type));
    });
}

TEST_F(LineServerTest, CatchAllPerTransportAndUsersFirst)
{
    OnServer([this] {
        CLineTableSIP& lines = m_server->GetLines();
        ASSERT_EQ(0, lines.Add(NewLine(20, 1, "anytcp", "255.255.255.255", -1)));
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int type = 0;
        // UDP finds no catch-all of its own.
        EXPECT_FALSE(m_server->ClassifySource(Incoming("bob", "x", Peer("10.2.2.2", 5060, 0)), user, line, type));
        ASSERT_EQ(0, lines.Add(NewLine(21, 0, "anyudp", "255.255.255.255", 0)));
        EXPECT_TRUE(m_server->ClassifySource(Incoming("bob", "x", Peer("10.2.2.2", 5060, 0)), user, line, type));
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(21u, line->GetLineId());
        EXPECT_TRUE(m_server->ClassifySource(Incoming("bob", "x", Peer("10.2.2.2", 5060, 1)), user, line, type));
        ASSERT_NE(nullptr, line);
        EXPECT_EQ(20u, line->GetLineId());

        // A registered user wins over every line; only registered counts.
        CUserPool& users = m_server->GetUserPool();
        ASSERT_TRUE(users.AddUser("carol", "pw", ""));
        CMsgSIP reg;
        ASSERT_TRUE(reg.Parse(Register("carol", "example.com").c_str()));
        const CPeerAddrSIP phone = Peer("10.3.3.3", 5062);
        ASSERT_TRUE(users.SetRegistered(&reg, users.FindUser("carol"), phone, 30, 9));
        // The request URI says bob and the From says caller, yet carol is found. The registered
        // user is looked up by the Contact user together with the source address.
        EXPECT_TRUE(m_server->ClassifySource(Incoming("bob", "carol", phone), user, line, type));
        EXPECT_EQ(CMainServerSIP::kSourceUser, type);
        EXPECT_EQ(users.FindUser("carol"), user);
        EXPECT_EQ(nullptr, line);
        // The same user from another source is no user: the catch-all takes it.
        EXPECT_TRUE(m_server->ClassifySource(Incoming("bob", "carol", Peer("10.3.3.4", 5062)), user, line, type));
        EXPECT_EQ(CMainServerSIP::kSourceLine, type);
        EXPECT_EQ(nullptr, user);
    });
}

class ScanningServer : public servertest::CountingServer {
public:
    // Makes each request count as coming from a scanner, so the test needs no traffic to reach
    // that state.
    bool IsScanCounted(const CMsgSIP&) override { return true; }
};

TEST(ClassifySource, ScannerGetsNoCatchAll)
{
    ServerThread thread;
    ASSERT_TRUE(thread.IsRunning());
    ASSERT_TRUE(thread.Run([] {
        // A local of the job, so the server is built and destroyed on the framework thread.
        ScanningServer server;
        ASSERT_EQ(0, server.GetLines().Add(new CLineSIP(1, 0, "<sip:any@x>", "any", "any", "", "x",
                                                         "255.255.255.255", -1)));
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int type = 0;
        CMsgSIP m;
        ASSERT_TRUE(m.Parse("INVITE sip:bob@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bKs\r\n"
                            "From: <sip:a@1.2.3.4>;tag=1\r\nTo: <sip:bob@127.0.0.1>\r\nCall-ID: s1\r\n"
                            "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"));
        m.SetAddress(Peer("1.2.3.4", 5060));
        // The UDP catch-all in the table would take this request from an ordinary source, as the
        // catch-all test shows. Here the scan check must hold it back.
        EXPECT_FALSE(server.ClassifySource(m, user, line, type));
        EXPECT_EQ(CMainServerSIP::kSourceNone, type);
        EXPECT_EQ(nullptr, line);
    }));
}

TEST(LineRecord, TransportAndCatchAllRules)
{
    EXPECT_EQ(1, CLineSIP::TransportFromLineType(1));
    // 1 and 2 map to themselves. Other values, negative ones included, fall back to 0, UDP.
    EXPECT_EQ(2, CLineSIP::TransportFromLineType(2));
    EXPECT_EQ(0, CLineSIP::TransportFromLineType(0));
    EXPECT_EQ(0, CLineSIP::TransportFromLineType(7));
    EXPECT_EQ(0, CLineSIP::TransportFromLineType(-1));
    struct Case {
        const char* address;
        int port;
        bool catchAll;
    };
    const Case cases[] = {{"255.255.255.255", -1, true}, {"255.255.255.255", 0, true},
                          {"255.255.255.255", 5060, false}, {"10.0.0.1", -1, false}};
    for (const Case& c : cases) {
        CLineSIP line(1, 0, "<sip:a@b>", "a", "a", "", "b", c.address, c.port);
        EXPECT_EQ(c.catchAll, line.IsCatchAll()) << c.address << ":" << c.port;
    }
}

TEST_F(LineServerTest, AddressRequestThroughALine)
{
    OnServer([this] {
        CLineTableSIP& lines = m_server->GetLines();
        // User and login differ on purpose, "front" and "frontlogin", so the test can tell which
        // one is returned for authentication.
        ASSERT_EQ(0, lines.Add(new CLineSIP(30, 0, "\"Front\" <sip:front@example.com>", "front", "frontlogin", "pw",
                                            "example.com", "127.0.0.1", 5090)));
        ASSERT_EQ(0, lines.Add(NewLine(31, 0, "any", "255.255.255.255", -1)));
        CMsgSIP request;
        request.SetMethod("MESSAGE");
        CQuorString login, password, text;
        ASSERT_TRUE(lines.Find(30)->AddressRequest(request, "", "", "Bob", "bob", "", login, password));
        request.GetRequestUri(text);
        EXPECT_STREQ("sip:bob@127.0.0.1:5090;transport=udp", text.GetBuffer());
        // Empty caller texts: the address of record is the From.
        request.GetFromUri(text);
        EXPECT_NE(-1, text.Find("sip:front@example.com")) << text.GetBuffer();
        request.GetToUri(text);
        EXPECT_NE(-1, text.Find("sip:bob@example.com")) << text.GetBuffer();
        EXPECT_STREQ("frontlogin", login.GetBuffer());
        EXPECT_TRUE(request.TransportAddr().GetPeerAddr().IsEqual(lines.Find(30)->GetPeerAddr()));

        CMsgSIP other;
        other.SetMethod("INVITE");
        // A caller user replaces the address of record in the From, but the domain is still the
        // line's.
        ASSERT_TRUE(lines.Find(30)->AddressRequest(other, "Desk", "desk", "", "carol", "", login, password));
        other.GetFromUri(text);
        EXPECT_NE(-1, text.Find("sip:desk@example.com")) << text.GetBuffer();
        // The catch-all line cannot be dialled through.
        EXPECT_FALSE(lines.Find(31)->AddressRequest(other, "", "", "", "carol", "", login, password));
    });
}

// A request that really arrives on the server's UDP socket from a line's
// server is classified as that line: the address the line resolved and the
// one the transport gives the request are the same record kind and socket.
class ClassifyingServer : public servertest::CountingServer {
public:
    // Atomic because the server thread writes them and the test's thread reads them.
    std::atomic<int> lastType{0};
    std::atomic<std::uint32_t> lastLine{0};

protected:
    void OnMessageEntry(CMsgSIP& message) override
    {
        CUserSIP* user = nullptr;
        CLineSIP* line = nullptr;
        int type = 0;
        ClassifySource(message, user, line, type);
        lastLine = line ? line->GetLineId() : 0;
        lastType = type;
        // Called last: it leads to the answer the test waits for, so both results must be stored
        // before it runs.
        servertest::CountingServer::OnMessageEntry(message);
    }
};

TEST(ClassifySource, RequestFromALineServerOverUdp)
{
    ServerThread thread;
    servertest::RecordingTarget target;
    std::unique_ptr<ClassifyingServer> server;
    int port = -1;
    servertest::UdpPeer lineServer;
    ASSERT_TRUE(thread.Run([&] {
        server = std::make_unique<ClassifyingServer>();
        ASSERT_TRUE(server->Start(&target));
        // Port 0 lets the system choose a free one, and GetListenAddr reads back which it was, so
        // tests running side by side do not collide.
        ASSERT_TRUE(server->OpenNetwork(0, "127.0.0.1", 0, ""));
        CQuorString ip;
        ASSERT_TRUE(server->GetListenAddr(0, "127.0.0.1", ip, port));
        // Added once the UDP socket is open, with the port the peer is already bound to. The INFO
        // sent below comes from that same port, which is what makes it match.
        ASSERT_EQ(0, server->GetLines().Add(new CLineSIP(44, 0, "<sip:trunk@example.com>", "trunk", "trunk", "pw",
                                                          "example.com", "127.0.0.1", lineServer.Port())));
    }));
    ASSERT_GT(port, 0);
    ASSERT_TRUE(lineServer.SendTo(port, servertest::Request("INFO", lineServer.Port(), "line-info-1")));
    // The INFO finds no call leg and is answered; the answer shows it was classified.
    EXPECT_NE(std::string::npos, lineServer.Receive().find("SIP/2.0 200"));
    EXPECT_EQ(CMainServerSIP::kSourceLine, server->lastType.load());
    EXPECT_EQ(44u, server->lastLine.load());
    // The server is stopped and destroyed on its own thread while that thread still runs. At the
    // end of the test the unique_ptr would delete it on the wrong one.
    thread.Run([&] {
        server->Stop();
        server.reset();
    });
}

}  // namespace

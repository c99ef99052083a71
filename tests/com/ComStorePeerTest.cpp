// The component as a host meets it, in a program of its own that links the
// COM runtime only: registered into a private store with the registration
// tool, created through activation (dlopen of QuorServerLumo.so), driven
// only through IServerLibLumo and heard only through an IDispatch sink on
// its connection point, while sipp registers and calls over UDP on the
// loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com/IServerLibLumo.h"
#include "com/ServerLibLumoTable.h"
#include "platform/MessageWindow.h"
#include "platform/com/ComActivation.h"
#include "platform/com/ComAutomation.h"
#include "platform/com/ComRegistry.h"
#include "tests/support/AnyPort.h"
#include "tests/support/LiveThreads.h"
#include "tests/support/PeerTools.h"
#include "tests/support/SippTools.h"

using namespace quor::com;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSipp = "/usr/bin/sipp";

// The event names by DISPID, from the interface table.
const std::map<DISPID, std::string>& EventNames()
{
    // Each table entry expands to a {dispid, "name"} pair and the entry's other fields are
    // dropped. The map is static, so it is built once, on the first call.
    static const std::map<DISPID, std::string> names = {
#define STORE_PEER_EVENT_NAME(dispid, name, ...) {dispid, #name},
        QUOR_LUMO_EVENTS(STORE_PEER_EVENT_NAME)
#undef STORE_PEER_EVENT_NAME
    };
    return names;
}

std::string Narrow(BSTR s)
{
    std::string out;
    // Works per UTF-16 unit: anything outside ASCII becomes '?', so a character stored as a
    // surrogate pair gives two of them.
    for (UINT i = 0; i < SysStringLen(s); ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

// Owns one BSTR for the length of a call.
class CBstr {
public:
    // Used as a temporary in an argument list, the object lives until the full call expression
    // ends, so the callee can read the string throughout.
    explicit CBstr(const char16_t* text) : m_b(SysAllocString(text)) {}
    ~CBstr() { SysFreeString(m_b); }
    // A copy would free the same string a second time.
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    // Lends the pointer without giving up ownership; the receiver must not free it.
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

// Renders an argument so that its type shows too: a string gets quotes, a VT_UI8 of 7 gives "u7"
// and a VT_I4 of 7 gives "7". The prefix checks in the test rely on this form. Other types show
// their tag number only.
std::string Arg(const VARIANT& v)
{
    switch (v.vt) {
    case VT_BSTR:
        return "'" + Narrow(v.bstrVal) + "'";
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_UI8:
        return "u" + std::to_string(v.ullVal);
    case VT_BOOL:
        return v.boolVal ? "true" : "false";
    default:
        return "vt" + std::to_string(v.vt);
    }
}

// One event as the sink heard it: its name and its arguments in order.
struct HeardEvent {
    std::string name;
    std::vector<VARIANT> args;                  // copies, cleared by the sink
    // Joins name and arguments with single spaces, such as "OnIncomingCall u7 'Alice'", the form
    // the tests search and compare.
    std::string Line() const
    {
        std::string line = name;
        for (const VARIANT& a : args)
            line += " " + Arg(a);
        return line;
    }
};

// A late-bound sink: every event arrives through Invoke with its DISPID and
// its arguments in reverse order, as a scripting host would receive it.
class CRecordingDispatchSink final : public IDispatch {
public:
    std::vector<HeardEvent> heard;
    // Called on the COM thread inside Invoke, with the event just recorded.
    std::function<void(const HeardEvent&)> onEvent;

    // VARIANT is a plain struct without a destructor, so strings held by the copies have to be
    // freed by hand.
    ~CRecordingDispatchSink()
    {
        for (HeardEvent& e : heard)
            for (VARIANT& a : e.args)
                VariantClear(&a);
    }

    HRESULT QueryInterface(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        // The event interface is a dispinterface, so the same IDispatch pointer answers for its id
        // as well.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IServerLibLumoEvents) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count deletes nothing; it is kept so that the test can check through Refs() that the
    // connection point gave its reference back.
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override { return --m_refs; }   // lives on the test's stack
    // The sink offers no type information and looks up no names; a caller has to know the DISPIDs
    // already.
    HRESULT GetTypeInfoCount(UINT* count) noexcept override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) noexcept override
    {
        HeardEvent e;
        const auto name = EventNames().find(id);
        // An event missing from the table is recorded as "dispid" plus its number instead of being
        // lost, so it shows in the output of a failed test.
        e.name = name == EventNames().end() ? "dispid" + std::to_string(id) : name->second;
        // Walks from the last element to the first, which restores the declared order: with cArgs
        // 3, i takes 2, 1, 0. The decrement inside the condition keeps the unsigned index from
        // wrapping below zero.
        for (UINT i = params->cArgs; i-- > 0;) {
            VARIANT copy;
            // VariantCopy clears its destination first, so the destination must be a valid empty
            // VARIANT.
            VariantInit(&copy);
            // The arguments belong to the caller and may be gone after Invoke; the deep copy keeps
            // strings readable for later checks.
            VariantCopy(&copy, &params->rgvarg[i]);
            e.args.push_back(copy);
        }
        // Recorded before the callback runs, so the event is already in the list while the host
        // answers it. The move hands over the VARIANTs with the vector, leaving one owner.
        heard.push_back(std::move(e));
        if (onEvent)
            onEvent(heard.back());
        return S_OK;
    }

    ULONG Refs() const { return m_refs; }
    // Serves as the condition of the queue waits, which run until an event of this name has
    // arrived.
    bool Heard(const std::string& name) const
    {
        return std::any_of(heard.begin(), heard.end(), [&](const HeardEvent& e) { return e.name == name; });
    }
    std::vector<std::string> Lines(const std::string& name) const
    {
        std::vector<std::string> out;
        for (const HeardEvent& e : heard)
            if (e.name == name)
                out.push_back(e.Line());
        return out;
    }
    std::string All() const
    {
        std::string out;
        for (const HeardEvent& e : heard)
            out += e.Line() + "\n";
        return out;
    }

private:
    ULONG m_refs = 0;
};

std::string ReadText(const fs::path& path)
{
    std::error_code ec;
    // A log that was not written reads as empty text, so collecting the output doesn't fail by
    // itself.
    if (!fs::exists(path, ec))
        return {};
    const std::vector<std::uint8_t> bytes = quortest::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string Scenario(const char* folder, const char* name)
{
    return std::string(QUOR_SOURCE_DIR) + "/tests/" + folder + "/scenarios/" + name;
}

bool IsTrue(VARIANT_BOOL b)
{
    return b != 0;
}

class ComStorePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {kSipp, QUOR_COM_REGISTER})
            ASSERT_TRUE(fs::exists(tool)) << tool << " is missing";
        ASSERT_TRUE(m_dir.Create("quor-store-peer"));
        const std::string machine = (m_dir.Path() / "machine").string();
        const std::string user = (m_dir.Path() / "user").string();
        char module[PATH_MAX];
        ASSERT_NE(::realpath(QUOR_LUMO_MODULE, module), nullptr) << QUOR_LUMO_MODULE;
        // The tool runs as a separate process and gets the two roots as options. SetStoreRoots
        // below points this process at the same folders, so activation finds what the tool wrote.
        const quortest::ShellResult reg = quortest::RunShell(std::string(QUOR_COM_REGISTER) + " --user --machine-root '" +
                                                             machine + "' --user-root '" + user + "' '" + module +
                                                             "' 2>&1");
        ASSERT_EQ(reg.status, 0) << reg.output;
        SetStoreRoots(machine, user);
        ASSERT_EQ(EnterApartment(), S_OK);
        // TearDown runs even when SetUp stops early, and this flag keeps it from leaving an
        // apartment that was not entered.
        m_inApartment = true;
    }
    void TearDown() override
    {
        if (m_inApartment)
            LeaveApartment();
        SetStoreRoots("", "");
        if (HasFailure())
            std::cerr << "--- the sink heard:\n" << m_sink.All() << "--- sipp:\n" << m_sippLog;
    }

    // Runs sipp to its end while this thread delivers the object's events.
    int RunSipp(const std::string& args)
    {
        // The run number gives each sipp run its own screen log, sipp-1.log and then sipp-2.log.
        const fs::path screen = m_dir.Path() / ("sipp-" + std::to_string(++m_runs) + ".log");
        // sipp gives up after 60 seconds and reports that as an error, well inside the 120 seconds
        // this thread waits below.
        const std::string command = std::string(kSipp) + " " + args +
                                    " -i 127.0.0.1 -timeout 60s -timeout_error -nostdin -trace_err -error_file " +
                                    (m_dir.Path() / "errors.log").string() + " > " + screen.string() + " 2>&1";
        std::atomic<bool> done{false};
        int status = -1;
        // sipp gets a thread of its own because the host's answers are given inside events that
        // this thread delivers. Blocking here would leave sipp waiting for replies that can't be
        // sent.
        std::thread runner([&] {
            // A plain int is enough: it is written before the thread ends and read only after
            // join().
            status = quortest::RunShell(command).status;
            done = true;
        });
        quor::platform::RunWindowQueueUntil([&] { return done.load(); }, 120s);
        runner.join();
        // The screen output is cut to 6000 characters a run to keep the failure report readable.
        m_sippLog += ReadText(screen).substr(0, 6000) + ReadText(m_dir.Path() / "errors.log");
        return status;
    }

    quortest::TempDir m_dir;
    bool m_inApartment = false;
    CRecordingDispatchSink m_sink;
    std::string m_sippLog;
    int m_runs = 0;
};

TEST_F(ComStorePeerTest, RegisteredCalledAndRejectedThroughTheStoreCreatedObject)
{
    // Taken before the object exists, as the baseline for the check at the end that its threads
    // are gone.
    const std::vector<std::string> threadsBefore = quortest::LiveThreadNames();

    void* p = nullptr;
    ASSERT_EQ(CreateInstance(CLSID_ServerLibLumo, nullptr, IID_IServerLibLumo, &p), S_OK);
    IServerLibLumo* lumo = static_cast<IServerLibLumo*>(p);

    void* c = nullptr;
    ASSERT_EQ(lumo->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
    auto* container = static_cast<IConnectionPointContainer*>(c);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IServerLibLumoEvents, &point), S_OK);
    // The container is needed only to find the point, which carries its own reference.
    container->Release();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(&m_sink), &cookie), S_OK);

    // The host's answers, given from inside the events through the
    // interface: a registering user is added and authenticated, a call is
    // refused as busy.
    std::vector<std::string> answers;
    // Set before Initialize, so that the host is ready to answer from the first event on.
    m_sink.onEvent = [&](const HeardEvent& e) {
        // Starts false, so a call that fails without setting it is recorded as refused.
        VARIANT_BOOL ok = 0;
        // The size check guards the reads below: the first argument is the user's name and the
        // sixth the value handed to AuthRegister.
        if (e.name == "OnRegisterUser" && e.args.size() == 6) {
            const std::string name = Narrow(e.args[0].bstrVal);
            lumo->AddUser(CBstr(u"alice"), CBstr(u"secret"), CBstr(u"08"), &ok);
            answers.push_back("AddUser " + name + (IsTrue(ok) ? " ok" : " refused"));
            lumo->AuthRegister(e.args[5].ullVal, &ok);
            answers.push_back(std::string("AuthRegister") + (IsTrue(ok) ? " ok" : " refused"));
        } else if (e.name == "OnIncomingCall" && !e.args.empty()) {
            lumo->RejectCallSession(e.args[0].ullVal, 486, CBstr(u"Busy Here"), &ok);
            answers.push_back(std::string("RejectCallSession") + (IsTrue(ok) ? " ok" : " refused"));
        }
    };

    VARIANT_BOOL ok = 0;
    ASSERT_EQ(lumo->Initialize(CBstr(u"127.0.0.1"), &ok), S_OK);
    ASSERT_TRUE(IsTrue(ok));
    ok = 0;
    HRESULT opened = E_FAIL;
    const int port = quortest::OpenOnAnyPort(false, [&](int any) {
        // The HRESULT is kept outside the callback, so the checks below can tell a failed call
        // from a port that was refused. Only S_OK together with a true flag counts as open.
        opened = lumo->OpenNetworkUDP(CBstr(u"127.0.0.1"), any, &ok);
        return opened == S_OK && IsTrue(ok);
    });
    ASSERT_EQ(opened, S_OK);
    ASSERT_TRUE(IsTrue(ok)) << "no UDP port could be opened";
    ASSERT_GT(port, 0);
    const std::vector<std::string> threadsRunning = quortest::LiveThreadNames();
    EXPECT_GT(threadsRunning.size(), threadsBefore.size());

    // sipp registers alice with digest; the host authenticates her.
    const std::string target = " 127.0.0.1:" + std::to_string(port);
    // Both sipp runs use this port, so the later call comes from the address alice registered.
    const int phonePort = quortest::FreeLoopbackPort(false);
    EXPECT_EQ(RunSipp("-sf " + Scenario("sip/server", "uac-register-digest.xml") + " -s alice -key expires 300 -m 1 -p " +
                      std::to_string(phonePort) + target),
              0);
    // sipp can finish before the event has been delivered, so the queue keeps running for up to 30
    // seconds more.
    ASSERT_TRUE(quor::platform::RunWindowQueueUntil([&] { return m_sink.Heard("OnRegisterUserSuccess"); }, 30s));
    ASSERT_EQ(m_sink.Lines("OnRegisterUser").size(), 1u);
    // rfind with position 0 equal to 0 tests for a prefix; the arguments after the name are left
    // open.
    EXPECT_EQ(m_sink.Lines("OnRegisterUser")[0].rfind("OnRegisterUser 'alice' ", 0), 0u);
    // The prefix stops at "u", the mark of a VT_UI8, because the number after it isn't known
    // beforehand.
    EXPECT_EQ(m_sink.Lines("OnRegisterUserSuccess")[0].rfind("OnRegisterUserSuccess 'alice' '127.0.0.1' " +
                                                                 std::to_string(phonePort) + " u",
                                                             0),
              0u)
        << m_sink.Lines("OnRegisterUserSuccess")[0];

    // Alice calls from her registered address; the host refuses with 486.
    EXPECT_EQ(RunSipp("-sf " + Scenario("com", "uac-call-rejected.xml") + " -s 100 -m 1 -p " +
                      std::to_string(phonePort) + target),
              0);
    ASSERT_TRUE(quor::platform::RunWindowQueueUntil([&] { return m_sink.Heard("OnCallSessionClosed"); }, 30s));
    // Comparing the whole list also proves that each answer was given once, in this order, and
    // accepted.
    EXPECT_EQ(answers, (std::vector<std::string>{"AddUser alice ok", "AuthRegister ok", "RejectCallSession ok"}));
    ASSERT_EQ(m_sink.Lines("OnCallSessionCreated").size(), 1u);
    ASSERT_EQ(m_sink.Lines("OnIncomingCall").size(), 1u);
    const std::string incoming = m_sink.Lines("OnIncomingCall")[0];
    EXPECT_NE(incoming.find(" 'Alice' 'alice' '100' "), std::string::npos) << incoming;
    // Created comes before Incoming, and both name the same session.
    std::vector<std::string> order;
    for (const HeardEvent& e : m_sink.heard)
        if (e.name == "OnCallSessionCreated" || e.name == "OnIncomingCall" || e.name == "OnCallSessionClosed")
            order.push_back(e.name + " " + Arg(e.args[0]));
    // Stops before order[0] is read from an empty list.
    ASSERT_EQ(order.size(), 3u);
    // Takes the text from the first space on: "OnCallSessionCreated u7" gives " u7". Appending it
    // to all three names checks the order and the shared session in one comparison.
    const std::string id = order[0].substr(order[0].find(' '));
    EXPECT_EQ(order, (std::vector<std::string>{"OnCallSessionCreated" + id, "OnIncomingCall" + id,
                                               "OnCallSessionClosed" + id}));

    // The last Release ends every thread the object started, without an
    // UnInitialize first.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
    // The point has been given back already, so this is the last reference and the count has to
    // reach 0.
    EXPECT_EQ(lumo->Release(), 0u);
    EXPECT_EQ(m_sink.Refs(), 0u);
    const std::vector<std::string> threadsAfter = quortest::LiveThreadNames();
    EXPECT_EQ(threadsAfter, threadsBefore);
    std::vector<std::string> component;
    // set_difference needs both lists sorted, so this relies on the order in which LiveThreadNames
    // returns them. What remains are the threads that appeared while the object was running.
    std::set_difference(threadsRunning.begin(), threadsRunning.end(), threadsBefore.begin(), threadsBefore.end(),
                        std::back_inserter(component));
    // Without this check the loop below would pass on an empty list and prove nothing.
    EXPECT_FALSE(component.empty());
    for (const std::string& name : component)
        EXPECT_EQ(std::count(threadsAfter.begin(), threadsAfter.end(), name), 0) << name;
}

}  // namespace

// The registration tool as a deployment runs it: the real component, a
// store of the test's own, and the AI endpoint options. Values given reach
// the class key, values not given survive a registration again, and a value
// the tool refuses leaves every file of the store as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "com/ServerLibLumoSettings.h"
#include "platform/com/ComRegistry.h"
#include "tests/com/EndpointStoreSupport.h"
#include "tests/support/PeerTools.h"

using namespace quor::com;
namespace fs = std::filesystem;

namespace {

struct Endpoint {
    std::string host;
    std::uint32_t port = 0;
    std::string trustFile;
    bool operator==(const Endpoint&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Endpoint& e)
{
    return os << e.host << ":" << e.port << " trust '" << e.trustFile << "'";
}

// Every file and folder under root with its content: what "the store as it
// was" means, byte for byte.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            files[name + "/"] = "";
        } else {
            const std::vector<std::uint8_t> bytes = quortest::ReadFile(entry.path());
            files[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return files;
}

class ComRegisterToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quortest::ToolInstalled("/usr/bin/openssl")) << "/usr/bin/openssl is missing";
        ASSERT_TRUE(m_dir.Create("quor-register-tool"));
        m_machine = m_dir.Path() / "machine";
        m_user = m_dir.Path() / "user";
        SetStoreRoots(m_machine.string(), m_user.string());
        // A certificate authority, its key alone, and the authority with its
        // base64 damaged.
        const quortest::ShellResult made = quortest::RunShell(
            "cd '" + m_dir.Path().string() +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem "
            "-out ca.pem -days 1 -subj /CN=quor-register-tool 2>&1 && sed '3s/^..../!!!!/' ca.pem > damaged.pem");
        ASSERT_EQ(made.status, 0) << made.output;
        quortest::WriteFile(m_dir.Path() / "notes.txt", "not a certificate\n", 18);
        fs::create_directory(m_dir.Path() / "certs");
    }
    void TearDown() override { SetStoreRoots("", ""); }

    // The tool with the test's roots, from the test's folder; its exit
    // status, its output and error text in out.
    int Tool(const std::string& args, const std::string& module = QUOR_LUMO_MODULE)
    {
        const quortest::ShellResult r =
            quortest::RunShell("cd '" + m_dir.Path().string() + "' && " + QUOR_COM_REGISTER + " --machine-root '" +
                               m_machine.string() + "' --user-root '" + m_user.string() + "' " + args + " '" +
                               module + "' 2>&1");
        m_out = r.output;
        return r.status;
    }
    Endpoint Stored(StoreScope scope)
    {
        Endpoint e;
        const std::string key = lumotest::LumoClassKey();
        EXPECT_EQ(StoreGetString(scope, key, kSettingAiHost, e.host), S_OK);
        EXPECT_EQ(StoreGetDword(scope, key, kSettingAiPort, e.port), S_OK);
        EXPECT_EQ(StoreGetString(scope, key, kSettingAiTrustFile, e.trustFile), S_OK);
        return e;
    }
    std::string Ca() const { return fs::canonical(m_dir.Path() / "ca.pem").string(); }

    quortest::TempDir m_dir;
    fs::path m_machine, m_user;
    std::string m_out;
};

TEST_F(ComRegisterToolTest, EndpointOptionsReachTheStoreAndSurviveARegistrationAgain)
{
    EXPECT_EQ(Tool("--query"), 1) << m_out;
    // Without options: the build settings.
    ASSERT_EQ(Tool("--user"), 0) << m_out;
    const Endpoint defaults = Stored(StoreScope::User);
    EXPECT_EQ(Tool("--query"), 0) << m_out;

    // One command sets all three; the trust file is kept by its full path,
    // as the component reads it from another folder.
    ASSERT_EQ(Tool("--user --ai-host ai.example.net --ai-port 8443 --ai-trust-file ca.pem"), 0) << m_out;
    EXPECT_EQ(Stored(StoreScope::User), (Endpoint{"ai.example.net", 8443, Ca()}));
    EXPECT_FALSE(StoreKeyExists(StoreScope::Machine, lumotest::LumoClassKey()));

    struct Step {
        const char* name;
        const char* args;
        Endpoint expected;
    };
    const Step steps[] = {
        {"again_without_options", "--user", {"ai.example.net", 8443, Ca()}},
        {"port_only", "--user --ai-port 9443", {"ai.example.net", 9443, Ca()}},
        {"host_only", "--user --ai-host 127.0.0.1", {"127.0.0.1", 9443, Ca()}},
        {"system_trust_store", "--user --ai-trust-file ''", {"127.0.0.1", 9443, ""}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(Tool(s.args), 0) << m_out;
        EXPECT_EQ(Stored(StoreScope::User), s.expected);
    }

    // Machine-wide options go to the machine's root only.
    ASSERT_EQ(Tool("--ai-port 7443"), 0) << m_out;
    EXPECT_EQ(Stored(StoreScope::Machine), (Endpoint{defaults.host, 7443, defaults.trustFile}));
    EXPECT_EQ(Stored(StoreScope::User), (Endpoint{"127.0.0.1", 9443, ""}));

    // Unregistering takes the values with the class; a new registration
    // starts from the build settings again.
    ASSERT_EQ(Tool("--user --unregister"), 0) << m_out;
    ASSERT_EQ(Tool("--user"), 0) << m_out;
    EXPECT_EQ(Stored(StoreScope::User), defaults);
}

TEST_F(ComRegisterToolTest, RefusedValuesLeaveTheStoreAsItWas)
{
    struct Case {
        const char* name;
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"port_zero", "--ai-port 0", "AI service port '0': not a port number (1 to 65535)"},
        {"port_too_large", "--ai-port 65536", "AI service port '65536': not a port number (1 to 65535)"},
        {"port_not_a_number", "--ai-port https", "AI service port 'https': not a port number"},
        {"port_signed", "--ai-port +443", "AI service port '+443': not a port number"},
        {"port_empty", "--ai-port ''", "AI service port '': not a port number"},
        {"host_empty", "--ai-host ''", "AI service host '': not a host name"},
        {"trust_missing", "--ai-trust-file missing.pem", "AI service trust file 'missing.pem': no such file"},
        {"trust_folder", "--ai-trust-file certs", "AI service trust file 'certs': not a regular file"},
        {"trust_not_pem", "--ai-trust-file notes.txt", "AI service trust file 'notes.txt': holds no PEM certificate"},
        {"trust_key_only", "--ai-trust-file key.pem", "AI service trust file 'key.pem': holds no PEM certificate"},
        {"trust_damaged", "--ai-trust-file damaged.pem",
         "AI service trust file 'damaged.pem': holds a PEM block that does not parse"},
        // A good value beside a bad one is not written either.
        {"good_host_bad_port", "--ai-host good.example --ai-port 70000", "AI service port '70000'"},
    };
    // A first registration refused makes no store at all.
    for (const char* args : {"--user --ai-port 0", "--ai-trust-file missing.pem"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Tool(args), 2) << m_out;
        EXPECT_FALSE(fs::exists(m_machine));
        EXPECT_FALSE(fs::exists(m_user));
    }
    // Against a store that holds a deployment's registration in both roots.
    ASSERT_EQ(Tool("--user --ai-host ai.example.net --ai-port 8443 --ai-trust-file ca.pem"), 0) << m_out;
    ASSERT_EQ(Tool(""), 0) << m_out;
    const auto before = Snapshot(m_dir.Path());
    bool perUser = false;
    for (const Case& c : cases) {
        // Per user and machine-wide in turn: the checks come before either root is touched.
        perUser = !perUser;
        SCOPED_TRACE(std::string(c.name) + (perUser ? " --user" : ""));
        EXPECT_EQ(Tool(std::string(perUser ? "--user " : "") + c.args), 2) << m_out;
        EXPECT_NE(m_out.find(c.says), std::string::npos) << m_out;
        EXPECT_NE(m_out.find("nothing was changed"), std::string::npos) << m_out;
        EXPECT_EQ(Snapshot(m_dir.Path()), before);
    }
    EXPECT_EQ(Stored(StoreScope::User), (Endpoint{"ai.example.net", 8443, Ca()}));
}

TEST_F(ComRegisterToolTest, EndpointOptionsAreRefusedForAnotherModuleAndWithUnregister)
{
    const auto before = Snapshot(m_dir.Path());
    EXPECT_EQ(Tool("--user --ai-port 8443", QUOR_TEST_MODULE), 1) << m_out;
    EXPECT_NE(m_out.find("does not serve the ServerLibLumo class"), std::string::npos) << m_out;
    EXPECT_EQ(Tool("--user --unregister --ai-port 8443"), 2) << m_out;
    EXPECT_NE(m_out.find("usage:"), std::string::npos) << m_out;
    EXPECT_EQ(Tool("--query --ai-port 8443"), 2) << m_out;
    EXPECT_EQ(Snapshot(m_dir.Path()), before);
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/com/ComRegistry.h"
#include "tests/platform/com/ComTestSupport.h"

using namespace quor::com;

namespace {

constexpr StoreScope kM = StoreScope::Machine;
constexpr StoreScope kU = StoreScope::User;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

StoreValue Str(const std::string& name, const std::string& text)
{
    StoreValue v;
    v.name = name;
    v.text = text;
    return v;
}

// The shape of a class registration: CLSID kept, the class key rewritten
// whole, Programmable rewritten whole, the module path replaced.
std::vector<ScriptKey> ClassScript()
{
    ScriptKey inproc{"InprocServer32", ScriptKey::Flag::Normal,
                     {Str("", "%MODULE%"), Str("ThreadingModel", "Apartment")}, {}};
    ScriptKey cls{"{11111111-2222-3333-4444-555555555555}", ScriptKey::Flag::ForceRemove,
                  {Str("", "Test class")},
                  {{"Programmable", ScriptKey::Flag::ForceRemove, {}, {}},
                   inproc,
                   {"Version", ScriptKey::Flag::Normal, {Str("", "1.0")}, {}}}};
    return {{"CLSID", ScriptKey::Flag::NoRemove, {}, {cls}}};
}

TEST(ComRegistry, RegisterAndUnregisterAClassScript)
{
    CTempStore store;
    const ScriptReplacements repl{{"Module", "/opt/x/lib.so"}};
    ASSERT_EQ(RunRegistrationScript(kM, "", ClassScript(), true, repl), S_OK);
    std::string path;
    // Keys and value names are found without regard to case.
    ASSERT_EQ(StoreGetString(kM, "clsid\\{11111111-2222-3333-4444-555555555555}\\INPROCSERVER32", "", path), S_OK);
    EXPECT_EQ(path, "/opt/x/lib.so");
    std::string model;
    ASSERT_EQ(StoreGetString(kM, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32",
                             "threadingmodel", model),
              S_OK);
    EXPECT_EQ(model, "Apartment");
    EXPECT_TRUE(StoreKeyExists(kM, "CLSID\\{11111111-2222-3333-4444-555555555555}\\Programmable"));
    EXPECT_FALSE(StoreKeyExists(kU, "CLSID"));
    // A stray value under the class key goes with the rewrite (ForceRemove).
    ASSERT_EQ(StoreSetString(kM, "CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale", "", "x"), S_OK);
    ASSERT_EQ(RunRegistrationScript(kM, "", ClassScript(), true, repl), S_OK);
    EXPECT_FALSE(StoreKeyExists(kM, "CLSID\\{11111111-2222-3333-4444-555555555555}\\Stale"));
    // Another class beside ours survives our unregistration, and CLSID stays.
    ASSERT_EQ(StoreSetString(kM, "CLSID\\{99999999-2222-3333-4444-555555555555}", "", "other"), S_OK);
    ASSERT_EQ(RunRegistrationScript(kM, "", ClassScript(), false, repl), S_OK);
    EXPECT_FALSE(StoreKeyExists(kM, "CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_TRUE(StoreKeyExists(kM, "CLSID\\{99999999-2222-3333-4444-555555555555}"));
    ASSERT_EQ(RunRegistrationScript(kM, "", ClassScript(), false, repl), S_OK);  // twice is fine
    StoreDeleteTree(kM, "CLSID\\{99999999-2222-3333-4444-555555555555}");
    ASSERT_EQ(RunRegistrationScript(kM, "", ClassScript(), false, repl), S_OK);
    EXPECT_TRUE(StoreKeyExists(kM, "CLSID"));    // NoRemove: kept even when empty
}

TEST(ComRegistry, NormalKeyGoesOnlyWhenNoSubkeyIsLeft)
{
    CTempStore store;
    const std::vector<ScriptKey> script{{"App", ScriptKey::Flag::Normal, {Str("", "v")}, {}}};
    ASSERT_EQ(RunRegistrationScript(kU, "Software", script, true, {}), S_OK);
    ASSERT_EQ(StoreCreateKey(kU, "Software\\App\\Foreign"), S_OK);
    ASSERT_EQ(RunRegistrationScript(kU, "Software", script, false, {}), S_OK);
    EXPECT_TRUE(StoreKeyExists(kU, "Software\\App\\Foreign"));
    ASSERT_EQ(StoreDeleteTree(kU, "Software\\App\\Foreign"), S_OK);
    ASSERT_EQ(RunRegistrationScript(kU, "Software", script, false, {}), S_OK);
    EXPECT_FALSE(StoreKeyExists(kU, "Software\\App"));
}

TEST(ComRegistry, ReplacementsAndTheirFailures)
{
    CTempStore store;
    const std::vector<ScriptKey> script{{"K", ScriptKey::Flag::Normal, {Str("", "100%% at %module%")}, {}}};
    ASSERT_EQ(RunRegistrationScript(kM, "", script, true, {{"MODULE", "/m.so"}}), S_OK);
    std::string v;
    ASSERT_EQ(StoreGetString(kM, "K", "", v), S_OK);
    EXPECT_EQ(v, "100% at /m.so");
    // An unknown or unterminated replacement fails before anything is written.
    const std::vector<ScriptKey> bad{{"L", ScriptKey::Flag::Normal, {Str("", "%APPID%")}, {}}};
    EXPECT_EQ(RunRegistrationScript(kM, "", bad, true, {{"MODULE", "/m.so"}}), E_INVALIDARG);
    const std::vector<ScriptKey> open{{"L", ScriptKey::Flag::Normal, {Str("", "50%")}, {}}};
    EXPECT_EQ(RunRegistrationScript(kM, "", open, true, {}), E_INVALIDARG);
    // A replacement that turns a key name hostile is refused as well.
    const std::vector<ScriptKey> hostile{{"%X%", ScriptKey::Flag::Normal, {}, {}}};
    EXPECT_EQ(RunRegistrationScript(kM, "", hostile, true, {{"X", ".."}}), E_INVALIDARG);
    EXPECT_FALSE(StoreKeyExists(kM, "L"));
}

TEST(ComRegistry, HostileNamesAreRefused)
{
    CTempStore store;
    const std::string paths[] = {"a/b", "..", "a\\..\\b", ".", "a\\\\b", "\\a", "a\\", ".quor-values",
                                 "x\\.QUOR-lock", std::string(256, 'n')};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(StoreSetString(kM, p, "", "v"), E_INVALIDARG);
        EXPECT_EQ(StoreCreateKey(kM, p), E_INVALIDARG);
    }
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(StoreCreateKey(kM, withNul), E_INVALIDARG);
    EXPECT_EQ(StoreSetString(kM, "ok", std::string("n\0", 2), "v"), E_INVALIDARG);
    EXPECT_EQ(StoreSetString(kM, "ok", "n", std::string("v\0", 2)), E_INVALIDARG);
    EXPECT_EQ(StoreDeleteTree(kM, ""), E_INVALIDARG);   // never the root
    // Nothing at all was created outside the refused calls' reach.
    std::vector<std::string> keys;
    StoreListSubKeys(kM, "", keys);
    EXPECT_TRUE(keys.empty());
    // Names that merely look odd are fine.
    EXPECT_EQ(StoreSetString(kM, ".txt\\a b\\{x}", "", "v"), S_OK);
}

TEST(ComRegistry, ValuesKeepTypesAndCase)
{
    CTempStore store;
    ASSERT_EQ(StoreSetDword(kU, "Endpoint", "Port", 443), S_OK);
    ASSERT_EQ(StoreSetString(kU, "Endpoint", "Host", "api.example"), S_OK);
    ASSERT_EQ(StoreSetString(kU, "endpoint", "HOST", "other.example"), S_OK);  // same value
    std::vector<StoreValue> values;
    ASSERT_EQ(StoreGetValues(kU, "ENDPOINT", values), S_OK);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].name, "Host");           // the first spelling stays
    EXPECT_EQ(values[1].text, "other.example");
    std::uint32_t port = 0;
    EXPECT_EQ(StoreGetDword(kU, "Endpoint", "port", port), S_OK);
    EXPECT_EQ(port, 443u);
    std::string text;
    EXPECT_EQ(StoreGetString(kU, "Endpoint", "Port", text), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(StoreGetString(kU, "Endpoint", "Missing", text), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(StoreGetString(kU, "Nowhere", "", text), REGDB_E_KEYMISSING);
    EXPECT_EQ(StoreDeleteValue(kU, "Endpoint", "host"), S_OK);
    EXPECT_EQ(StoreDeleteValue(kU, "Endpoint", "host"), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(StoreDeleteTree(kU, "Endpoint"), S_OK);
    EXPECT_EQ(StoreDeleteTree(kU, "Endpoint"), S_FALSE);
}

TEST(ComRegistry, UserRootIsReadBeforeTheMachineRoot)
{
    CTempStore store;
    ASSERT_EQ(StoreSetString(kM, "CLSID\\{A}", "", "machine"), S_OK);
    std::string v;
    StoreScope where = kU;
    ASSERT_EQ(StoreLookupString("CLSID\\{A}", "", v, &where), S_OK);
    EXPECT_EQ(v, "machine");
    EXPECT_EQ(where, kM);
    ASSERT_EQ(StoreSetString(kU, "CLSID\\{A}", "", "user"), S_OK);
    ASSERT_EQ(StoreLookupString("clsid\\{a}", "", v, &where), S_OK);
    EXPECT_EQ(v, "user");
    EXPECT_EQ(where, kU);
}

TEST(ComRegistry, ReadersDoNotNeedTheLockFile)
{
    CTempStore store;
    ASSERT_EQ(StoreSetString(kM, "K", "a", "1"), S_OK);
    // A root that no writer touched since (or that the reader may not
    // write) has no lock file to open: reading goes on without it.
    ASSERT_EQ(std::remove((store.Dir() + "/machine/.quor-lock").c_str()), 0);
    std::string v;
    EXPECT_EQ(StoreGetString(kM, "K", "a", v), S_OK);
    EXPECT_EQ(v, "1");
}

TEST(ComRegistry, DamagedValuesFileReadsAsFailure)
{
    CTempStore store;
    ASSERT_EQ(StoreSetString(kM, "K", "a", "1"), S_OK);
    {
        std::ofstream out(store.Dir() + "/machine/K/.quor-values", std::ios::trunc);
        out << "QUOR-VALUES 1\nS a 1";           // torn: no final newline
    }
    std::string v;
    EXPECT_EQ(StoreGetString(kM, "K", "a", v), REGDB_E_READREGDB);
    // A write does not paper over it either: the other values would be lost.
    EXPECT_EQ(StoreSetString(kM, "K", "b", "2"), REGDB_E_READREGDB);
}

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
};

TEST(ValuesFile, FormatAndParse)
{
    std::vector<StoreValue> values{Str("", ""), Str("Name with space", "%@\n\x7f end"), Str("@", "x")};
    StoreValue d;
    d.name = "n";
    d.type = StoreValue::Type::Dword;
    d.number = 4294967295u;
    values.push_back(d);
    const std::string text = FormatValuesFile(values);
    EXPECT_EQ(text, "QUOR-VALUES 1\nS @ @\nS Name%20with%20space %25%40%0A%7F%20end\nS %40 x\nD n 4294967295\n");
    std::vector<StoreValue> back;
    ASSERT_TRUE(ParseValuesFile(text.data(), text.size(), back));
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i].name, values[i].name);
        EXPECT_EQ(back[i].text, values[i].text);
        EXPECT_EQ(back[i].number, values[i].number);
        EXPECT_EQ(back[i].type, values[i].type);
    }
    const ParseCase cases[] = {
        {"empty_file_is_torn", "", false},
        {"header_only", "QUOR-VALUES 1\n", true},
        {"other_version", "QUOR-VALUES 2\n", false},
        {"no_final_newline", "QUOR-VALUES 1\nS a b", false},
        {"unknown_type", "QUOR-VALUES 1\nB a b\n", false},
        {"three_fields", "QUOR-VALUES 1\nS a b c\n", false},
        {"empty_field", "QUOR-VALUES 1\nS  b\n", false},
        {"raw_at", "QUOR-VALUES 1\nS a@ b\n", false},
        {"short_escape", "QUOR-VALUES 1\nS a %4\n", false},
        {"bad_escape", "QUOR-VALUES 1\nS a %G0\n", false},
        {"escaped_nul", "QUOR-VALUES 1\nS a %00\n", false},
        {"lower_hex", "QUOR-VALUES 1\nS a %2a\n", true},
        {"number_too_big", "QUOR-VALUES 1\nD a 4294967296\n", false},
        {"number_leading_zero", "QUOR-VALUES 1\nD a 01\n", false},
        {"number_sign", "QUOR-VALUES 1\nD a -1\n", false},
        {"duplicate_without_case", "QUOR-VALUES 1\nS Abc 1\nD aBC 2\n", false},
        {"crlf", "QUOR-VALUES 1\nS a b\r\n", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StoreValue> out{Str("left", "over")};
        EXPECT_EQ(ParseValuesFile(c.text.data(), c.text.size(), out), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(out.empty());            // a refused file yields nothing
        }
    }
}

TEST(ComRegistry, TwoWritersLeaveWholeFiles)
{
    CTempStore store;
    ASSERT_EQ(StoreCreateKey(kM, "Shared"), S_OK);
    const std::string file = store.Dir() + "/machine/Shared/.quor-values";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // A reader that takes no lock at all still only ever sees whole files.
    std::thread reader([&] {
        while (!stop.load()) {
            const std::string text = ReadFile(file);
            std::vector<StoreValue> v;
            if (!text.empty() && !ParseValuesFile(text.data(), text.size(), v))
                ++torn;
            ++reads;
        }
    });
    auto writer = [&](const std::string& name) {
        const std::string big(3000, name[0]);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(StoreSetString(kM, "Shared", name + std::to_string(i % 5), big + std::to_string(i)), S_OK);
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // Under the lock neither writer lost the other's values.
    std::vector<StoreValue> values;
    ASSERT_EQ(StoreGetValues(kM, "Shared", values), S_OK);
    EXPECT_EQ(values.size(), 10u);
    // No temporary file is left behind.
    const std::string check = "test -z \"$(ls -A '" + store.Dir() + "/machine/Shared' | grep -v '^.quor-values$')\"";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace

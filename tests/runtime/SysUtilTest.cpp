/*
 * Checks the static helpers of CQuorSysUtil against tables and fixed reference values: number and
 * digit parsing, random numbers, GUID text, 16-bit audio, formatting, IPv4 addresses and web error
 * posts. Several tests fill the output with a marker value first, to show that a refused call or
 * the byte after the result is left alone. The random byte source and the name resolver are
 * replaced through small guard objects that put the previous one back when the test ends. Web
 * errors travel through a message window, so they arrive only once pending messages are
 * dispatched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/Ipv4Address.h"
#include "platform/MessageWindow.h"
#include "runtime/CQuorRunnableEventUILib.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorSysUtil.h"

namespace {

TEST(ScanUInt, ReadsAsPercentUWithSaturation)
{
    // White space, one sign and then digits are read; reading ends at the first other character.
    // The size limit applies to the digits before the sign does: "-5" becomes 4294967296 - 5 =
    // 4294967291, but "-4294967296" is already too large and gives the largest value. Text without
    // a number gives 0, so the caller cannot tell it from a real "0".
    const struct {
        const char* name;
        const char* text;
        unsigned value;
    } rows[] = {
        {"digits_then_letters", "12abc", 12},
        {"letters_only", "abc", 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
        {"largest", "4294967295", 4294967295u},
        {"one_past_largest_saturates", "4294967296", 4294967295u},
        {"twenty_digits_saturate", "99999999999999999999", 4294967295u},
        {"minus_one_is_all_bits", "-1", 4294967295u},
        {"minus_five_wraps", "-5", 4294967291u},
        {"minus_zero", "-0", 0},
        {"minus_largest", "-4294967295", 1},
        {"minus_beyond_largest_saturates", "-4294967296", 4294967295u},
        {"plus_sign", "+7", 7},
        {"leading_white_space", " \t\n\r\v\f42", 42},
        {"space_after_sign", "- 1", 0},
        {"sign_only", "-", 0},
        {"leading_zeros", "007", 7},
        {"stops_at_space", "1 2", 1},
        {"hex_is_not_read", "0x10", 0},
        {"content_length", "1500\r\n", 1500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CQuorSysUtil::ScanUInt(row.text), row.value);
    }
}

TEST(ParseDigitDTMF, NamesAndNumbers)
{
    // Codes run from 0 to 16. A symbol, letter or FLASH must be the whole text and ignores case,
    // so "*1" and "AB" fail, while a number may be followed by other characters, as in "5x".
    // Unlike ScanUInt, text without a number is refused and not read as 0.
    const struct {
        const char* text;
        bool ok;
        unsigned code;
    } rows[] = {
        {"*", true, 10},      {"#", true, 11},      {"A", true, 12},      {"b", true, 13},
        {"C", true, 14},      {"d", true, 15},      {"R", true, 16},      {"r", true, 16},
        {"FLASH", true, 16},  {"flash", true, 16},  {"FlAsH", true, 16},  {"0", true, 0},
        {"9", true, 9},       {"16", true, 16},     {"017", false, 0},    {"17", false, 0},
        {" 3", true, 3},      {"5x", true, 5},      {"-1", false, 0},     {"abc", false, 0},
        {"", false, 0},       {"**", false, 0},     {"*1", false, 0},     {"E", false, 0},
        {"AB", false, 0},     {"flashy", false, 0}, {"4294967296", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // 999 is not a valid code, so finding it again shows that a refused text leaves the output
        // untouched.
        unsigned code = 999;
        EXPECT_EQ(CQuorSysUtil::ParseDigitDTMF(row.text, &code), row.ok);
        EXPECT_EQ(code, row.ok ? row.code : 999u);
    }
    unsigned code = 0;
    EXPECT_FALSE(CQuorSysUtil::ParseDigitDTMF(nullptr, &code));
    // The test passes both unsigned and int pointers to this function, so the cast says which kind
    // of null pointer is meant.
    EXPECT_FALSE(CQuorSysUtil::ParseDigitDTMF("1", static_cast<unsigned*>(nullptr)));
    int signedCode = -5;
    EXPECT_TRUE(CQuorSysUtil::ParseDigitDTMF("#", &signedCode));
    EXPECT_EQ(signedCode, 11);
    EXPECT_FALSE(CQuorSysUtil::ParseDigitDTMF("x", &signedCode));
    EXPECT_EQ(signedCode, 11);
}

TEST(Random, StandardMersenneTwisterSequence)
{
    // Reference outputs of the standard 32-bit MT19937 for its default seed 5489:
    // the first, and the ten-thousandth; Random keeps their low 31 bits.
    CQuorSysUtil::SeedRandomForTest(5489);
    // The mask drops the top bit: 3499211612 - 2147483648 = 1351727964.
    EXPECT_EQ(CQuorSysUtil::Random(), static_cast<int>(3499211612u & 0x7fffffffu));
    int value = 0;
    // Starts at 2 because the check above has already drawn the first number.
    for (int i = 2; i <= 10000; ++i)
        value = CQuorSysUtil::Random();
    EXPECT_EQ(value, static_cast<int>(4123659995u & 0x7fffffffu));
}

TEST(Random, StaysInThirtyOneBits)
{
    for (int i = 0; i < 1000; ++i) {
        const int v = CQuorSysUtil::Random();
        // With the top bit cleared, the value can never turn negative as an int.
        ASSERT_GE(v, 0);
    }
}

TEST(ShuffleUInt16, KeepsTheValuesAndMovesThem)
{
    std::vector<uint16_t> ports(200);
    std::iota(ports.begin(), ports.end(), uint16_t{10000});
    const std::vector<uint16_t> sorted = ports;
    CQuorSysUtil::ShuffleUInt16(ports.data(), ports.data() + ports.size());
    // The range may only be reordered: no value may be lost or doubled.
    EXPECT_TRUE(std::is_permutation(ports.begin(), ports.end(), sorted.begin()));
    // The chance that 200 values stay in order is 1 / 200!.
    EXPECT_NE(ports, sorted);
}

TEST(ShuffleUInt16, TinyAndEmptyRanges)
{
    uint16_t one = 7;
    CQuorSysUtil::ShuffleUInt16(&one, &one + 1);
    EXPECT_EQ(one, 7);
    CQuorSysUtil::ShuffleUInt16(&one, &one);
    CQuorSysUtil::ShuffleUInt16(nullptr, nullptr);
    uint16_t two[2] = {1, 2};
    CQuorSysUtil::ShuffleUInt16(two, two + 2);
    // Both orders are valid results for two values, so the check accepts either.
    EXPECT_TRUE((two[0] == 1 && two[1] == 2) || (two[0] == 2 && two[1] == 1));
}

bool IsLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(CreateGuidString, VersionFourLowerCaseText)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        CQuorString guid;
        ASSERT_TRUE(CQuorSysUtil::CreateGuidString(guid));
        const std::string text = guid.GetBuffer();
        // 32 hex digits and 4 hyphens make 36 characters.
        ASSERT_EQ(text.size(), 36u) << text;
        for (size_t k = 0; k < text.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(text[k], '-') << text;
            else
                EXPECT_TRUE(IsLowerHex(text[k])) << text;
        }
        // Character 14 is the version digit. Character 19 carries the variant, whose top two bits
        // are 1 and 0, which leaves only 8, 9, a and b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

bool FailingSource(void*, size_t)
{
    return false;
}

// Fills the buffer with 0, 1, 2 and so on, so each byte's place in the GUID text can be read off.
bool CountingSource(void* buffer, size_t n)
{
    auto* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(i);
    return true;
}

// The setter hands back the source it replaces, and the destructor installs that one again, also
// when an ASSERT leaves the test early. Without this, later tests would draw from the fake source.
struct RandomSourceOverride {
    explicit RandomSourceOverride(CQuorSysUtil::RandomBytesSource s) : previous(CQuorSysUtil::SetRandomBytesSourceForTest(s)) {}
    ~RandomSourceOverride() { CQuorSysUtil::SetRandomBytesSourceForTest(previous); }
    CQuorSysUtil::RandomBytesSource previous;
};

TEST(CreateGuidString, FailingRandomSourceLeavesTheStringAlone)
{
    RandomSourceOverride fail(&FailingSource);
    // The text must survive a failed call, so it may be assigned only after the random bytes have
    // arrived.
    CQuorString out("kept");
    EXPECT_FALSE(CQuorSysUtil::CreateGuidString(out));
    EXPECT_STREQ(out.GetBuffer(), "kept");
    unsigned char bytes[4] = {};
    EXPECT_FALSE(CQuorSysUtil::GetRandomBytes(bytes, sizeof bytes));
}

TEST(CreateGuidString, FieldsInOrderWithVersionAndVariantBits)
{
    RandomSourceOverride counting(&CountingSource);
    CQuorString out;
    ASSERT_TRUE(CQuorSysUtil::CreateGuidString(out));
    // Only two bytes differ from plain counting. Byte 6 is 06 and takes version 4 in its upper
    // half, giving 46; byte 8 is 08 and takes the variant bits, giving 88.
    EXPECT_STREQ(out.GetBuffer(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(MixPCM16, SaturatesBothWays)
{
    // 30000 + 10000 = 40000 is held at 32767, and the negative pair at -32768. 32767 + -32768 = -1
    // fits and stays exact, so the sum has to be made in a type wider than 16 bits.
    const int16_t a[] = {30000, -30000, 100, 32767, -32768, 0, 32767, -32768};
    const int16_t b[] = {10000, -10000, -50, 1, -1, 0, -32768, 32767};
    const int16_t want[] = {32767, -32768, 50, 32767, -32768, 0, -1, -1};
    int16_t out[8] = {};
    // The length is in bytes, not samples, which is why sizeof is passed as it is.
    CQuorSysUtil::MixPCM16(a, b, sizeof a, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
}

TEST(MixPCM16, OddByteCountDropsTheHalfSampleAndInPlaceWorks)
{
    int16_t a[] = {1, 2, 3};
    const int16_t b[] = {10, 20, 30};
    // 5 bytes hold two whole samples, so a[2] keeps its 3. The output is also the first input, so
    // each sample must be read before it is overwritten.
    CQuorSysUtil::MixPCM16(a, b, 5, a);
    EXPECT_EQ(a[0], 11);
    EXPECT_EQ(a[1], 22);
    EXPECT_EQ(a[2], 3);
    CQuorSysUtil::MixPCM16(a, b, 0, a);
    // Zero and negative lengths do nothing; a further mix would have turned a[0] from 11 into 21.
    CQuorSysUtil::MixPCM16(a, b, -4, a);
    EXPECT_EQ(a[0], 11);
}

TEST(InterleavePCM16, FirstArgumentIsTheFirstChannel)
{
    const int16_t left[] = {1, 2, 3};
    const int16_t right[] = {-1, -2, -3};
    // One element more than the result needs: the 99 in the last place shows that nothing is
    // written past the six samples.
    int16_t out[7];
    std::fill(std::begin(out), std::end(out), int16_t{99});
    // The length is the byte size of one channel, so twice as many bytes are written to the
    // output.
    CQuorSysUtil::InterleavePCM16(left, right, sizeof left, out);
    const int16_t want[] = {1, -1, 2, -2, 3, -3, 99};
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), std::begin(want)));
}

// 321 goes up to 480, while 320 is a multiple of 160 already and stays. A step of 0 returns the
// value unchanged, and so does INT_MAX, whose next multiple, 2147483680, doesn't fit in an int.
TEST(RoundUpToMultiple, Table)
{
    const struct {
        int a, b, r;
    } rows[] = {
        {321, 160, 480}, {320, 160, 320}, {0, 160, 0},         {1, 160, 160},
        {159, 160, 160}, {5, 0, 5},       {INT_MAX, 160, INT_MAX},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CQuorSysUtil::RoundUpToMultiple(row.a, row.b), row.r) << row.a << " " << row.b;
}

TEST(FormatLocalTime, NineteenCharactersWithoutTerminator)
{
    char buffer[32];
    std::memset(buffer, 0, sizeof buffer);
    // Marks the byte after the text: exactly 19 characters may be written and no terminator, so
    // the caller has to add it, as is done below.
    buffer[19] = 'Z';
    CQuorSysUtil::FormatLocalTime(buffer);
    EXPECT_EQ(buffer[19], 'Z');
    buffer[19] = 0;
    ASSERT_EQ(std::strlen(buffer), 19u);
    const char* shape = "dddd-dd-ddTdd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        if (shape[i] == 'd')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(buffer[i]))) << buffer;
        else
            EXPECT_EQ(buffer[i], shape[i]) << buffer;
    }
}

// The attribute lets the compiler check the arguments against the format string, which it could
// not do through the va_list in FormatV.
int Format(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int Format(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = CQuorSysUtil::FormatV(buffer, size, format, args);
    va_end(args);
    return n;
}

int Length(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Length(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = CQuorSysUtil::FormatLengthV(format, args);
    va_end(args);
    return n;
}

TEST(FormatV, CountOrEmptyWhenItDoesNotFit)
{
    char buffer[8];
    EXPECT_EQ(Format(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12-ab");
    // Seven characters and the terminator fill the 8 bytes exactly; one character more gives -1
    // and an empty buffer.
    EXPECT_EQ(Format(buffer, 8, "%s", "1234567"), 7);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(Format(buffer, 8, "%s", "12345678"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Format(buffer, 8, "%.1f", 1.5), 3);
    EXPECT_STREQ(buffer, "1.5");
    // A zero size or a null buffer leaves no room even for the terminator, so the call fails
    // without writing.
    EXPECT_EQ(Format(buffer, 0, "x"), -1);
    EXPECT_EQ(Format(nullptr, 8, "x"), -1);
}

TEST(FormatLengthV, CountsWithoutOutput)
{
    EXPECT_EQ(Length("%s=%u", "key", 42u), 6);
    EXPECT_EQ(Length("%s", ""), 0);
    const std::string big(200000, 'x');
    // A result beyond the supported length is reported as -1 rather than counted.
    EXPECT_EQ(Length("%s", big.c_str()), -1);
}

TEST(IPv4, FormatsNetworkOrderAddresses)
{
    char buffer[256];
    // The formatter expects network byte order, so the readable constant is converted first.
    ASSERT_TRUE(CQuorSysUtil::FormatIPv4(CQuorSysUtil::HostToNet32(0x7f000001u), buffer));
    EXPECT_STREQ(buffer, "127.0.0.1");
    CQuorString text;
    ASSERT_TRUE(CQuorSysUtil::IPv4ToString(CQuorSysUtil::HostToNet32(0xc0a80a01u), text));
    EXPECT_STREQ(text.GetBuffer(), "192.168.10.1");
}

TEST(IPv4, FormatsEveryDigitCountAndStopsAtTheBufferSize)
{
    struct Case {
        std::uint32_t host;
        const char* text;
    };
    const Case cases[] = {
        {0x00000000u, "0.0.0.0"},         {0xffffffffu, "255.255.255.255"}, {0x0a000001u, "10.0.0.1"},
        {0x09635a64u, "9.99.90.100"},     {0xc8fa0b13u, "200.250.11.19"},   {0x7f000001u, "127.0.0.1"},
        {0x01020304u, "1.2.3.4"},         {0x646464ffu, "100.100.100.255"},
    };
    for (const Case& c : cases) {
        const std::uint32_t net = CQuorSysUtil::HostToNet32(c.host);
        // The exact size including the terminator: a buffer of this size must do, and one byte
        // less must fail.
        const std::size_t need = std::strlen(c.text) + 1;
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_TRUE(QuorFormatIPv4(net, buffer, need)) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[need], 'x') << c.text;   // nothing written past the text
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_FALSE(QuorFormatIPv4(net, buffer, need - 1)) << c.text;
        // A buffer that is too small gets a lone terminator. The next byte is still 'x', so no
        // part of the address was written before the failure.
        EXPECT_EQ(buffer[0], '\0') << c.text;
        EXPECT_EQ(buffer[1], 'x') << c.text;
    }
    char one[1] = {'x'};
    // With size 0 not even the terminator may be written.
    EXPECT_FALSE(QuorFormatIPv4(0, one, 0));
    EXPECT_EQ(one[0], 'x');
    EXPECT_FALSE(QuorFormatIPv4(0, nullptr, 16));
}

TEST(IPv4, ByteOrderPutsTheMostSignificantByteFirst)
{
    const uint32_t net = CQuorSysUtil::HostToNet32(0x01020304u);
    unsigned char bytes[4];
    // Looks at the bytes as they lie in memory, so the check holds on a machine of either byte
    // order.
    std::memcpy(bytes, &net, 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(CQuorSysUtil::NetToHost32(net), 0x01020304u);
    const uint16_t net16 = CQuorSysUtil::HostToNet16(0x1234);
    std::memcpy(bytes, &net16, 2);
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(CQuorSysUtil::NetToHost16(net16), 0x1234);
}

// The resolver receives only the name and the output pointer, so the fake keeps its answer and
// call count in globals.
int g_resolverCalls = 0;
uint32_t g_resolverAnswer = 0;

bool FakeResolver(const char*, uint32_t* address)
{
    ++g_resolverCalls;
    if (g_resolverAnswer == 0)
        return false;
    *address = g_resolverAnswer;
    return true;
}

// Installs FakeResolver and resets both globals, so each row counts its own lookups; the previous
// resolver returns at the end of the scope.
struct ResolverOverride {
    ResolverOverride(uint32_t answer) : previous(CQuorSysUtil::SetNameResolverForTest(&FakeResolver))
    {
        g_resolverCalls = 0;
        g_resolverAnswer = answer;
    }
    ~ResolverOverride() { CQuorSysUtil::SetNameResolverForTest(previous); }
    CQuorSysUtil::NameResolver previous;
};

TEST(ResolveIPv4, Table)
{
    const struct {
        const char* name;
        const char* text;
        uint32_t resolverAnswer;  // host order, 0 = lookup fails
        bool ok;
        uint32_t address;         // host order
        int lookups;
    } rows[] = {
        {"dotted_needs_no_lookup", "10.1.2.3", 0, true, 0x0a010203u, 0},
        {"name_takes_the_lookup", "sip.test", 0x0a000001u, true, 0x0a000001u, 1},
        {"unknown_name", "nowhere.test", 0, false, 0, 1},
        {"broadcast_text_refused", "255.255.255.255", 0, false, 0, 0},
        {"broadcast_answer_refused", "bcast.test", 0xffffffffu, false, 0, 1},
        {"short_dotted_is_a_name", "1.2.3", 0, false, 0, 1},
        {"empty", "", 0x0a000001u, false, 0, 0},
        {"null", nullptr, 0x0a000001u, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // 0 stays 0 and makes the fake fail; other answers go in network order, as the fake passes
        // them on unchanged.
        ResolverOverride fake(row.resolverAnswer ? CQuorSysUtil::HostToNet32(row.resolverAnswer) : 0);
        uint32_t address = 77;
        EXPECT_EQ(CQuorSysUtil::ResolveIPv4(row.text, &address), row.ok);
        // 77 shows that a failed call does not touch the output.
        EXPECT_EQ(address, row.ok ? CQuorSysUtil::HostToNet32(row.address) : 77u);
        EXPECT_EQ(g_resolverCalls, row.lookups);
    }
}

TEST(ResolveIPv4, LocalhostThroughTheSystemResolver)
{
    uint32_t address = 0;
    ASSERT_TRUE(CQuorSysUtil::ResolveIPv4("localhost", &address));
    // Only the first byte is checked, so any address in the 127 loopback range passes.
    EXPECT_EQ(CQuorSysUtil::NetToHost32(address) >> 24, 127u);
}

TEST(Processors, AtLeastOneInOneGroup)
{
    EXPECT_GE(CQuorSysUtil::GetProcessorCount(), 1);
    int processors = 0;
    unsigned groups = 0;
    ASSERT_TRUE(CQuorSysUtil::GetProcessorGroupInfo(&processors, &groups));
    EXPECT_EQ(processors, CQuorSysUtil::GetProcessorCount());
    EXPECT_EQ(groups, 1u);
    EXPECT_FALSE(CQuorSysUtil::GetProcessorGroupInfo(nullptr, &groups));
}

TEST(Time, TicksDoNotGoBackAndWallClockIsPlausible)
{
    const uint64_t a = CQuorSysUtil::TickCount64();
    const uint64_t b = CQuorSysUtil::TickCount64();
    // Two reads may fall in the same tick, so equal values are accepted.
    EXPECT_LE(a, b);
    EXPECT_GT(CQuorSysUtil::TimeNow(), int64_t{1600000000});
}

struct WebError {
    int id;
    std::intptr_t code;
    std::string text;
};

class WebErrorReceiver : public CQuorRunnableEventUILib {
public:
    std::vector<WebError> received;

protected:
    void OnEvent(int id, std::intptr_t param, void* object) override
    {
        std::unique_ptr<CQuorString> text(static_cast<CQuorString*>(object));
        received.push_back({id, param, text ? text->GetBuffer() : "<none>"});
    }
};

TEST(WebErrorReports, ReachTheInstalledWindowInOrder)
{
    WebErrorReceiver receiver;
    ASSERT_TRUE(receiver.Create());
    CQuorSysUtil::SetWebErrorWindow(&receiver);
    CQuorSysUtil::PostWebErrorCode(289);
    CQuorSysUtil::PostWebErrorText(290, "srtp_protect failed");
    // Removing the window drops the two posts that follow, but the two already queued must still
    // arrive.
    CQuorSysUtil::SetWebErrorWindow(nullptr);
    CQuorSysUtil::PostWebErrorCode(291);
    CQuorSysUtil::PostWebErrorText(292, "dropped");
    // Nothing reaches OnEvent before this call; the posts above only wait in the queue.
    quor::platform::DispatchPending();
    ASSERT_EQ(receiver.received.size(), 2u);
    // Event 1001 carries a code alone, and 1002 a code with its text.
    EXPECT_EQ(receiver.received[0].id, 1001);
    EXPECT_EQ(receiver.received[0].code, 289);
    EXPECT_EQ(receiver.received[0].text, "<none>");
    EXPECT_EQ(receiver.received[1].id, 1002);
    EXPECT_EQ(receiver.received[1].code, 290);
    EXPECT_EQ(receiver.received[1].text, "srtp_protect failed");
    receiver.Destroy();
}

TEST(WebErrorReports, WindowWithoutWindowOrDestroyedDropsAndFreesTheText)
{
    // No window is installed here, and the next posts go to one that was never created. In neither
    // case does OnEvent run to take over the text, so the posting side remains its owner.
    CQuorSysUtil::PostWebErrorText(290, "no receiver");
    WebErrorReceiver receiver;
    CQuorSysUtil::SetWebErrorWindow(&receiver);  // never created: every post fails
    CQuorSysUtil::PostWebErrorText(290, "post fails");
    CQuorSysUtil::PostWebErrorCode(289);
    // Takes the pointer back before the local receiver goes out of scope.
    CQuorSysUtil::SetWebErrorWindow(nullptr);
    EXPECT_TRUE(receiver.received.empty());
}

}  // namespace

// The coder's fixed-point operators: saturation, the overflow flag that the
// coder's overflow tests read, rounding shifts, normalisation and division.
#include <gtest/gtest.h>

#include "codecs/g729/G729Math.h"

using namespace g729;

namespace {

// The quotient is a Q15 fraction, cut off rather than rounded: 1/3 is 32768 / 3 = 10922. Equal
// positive operands give 32767, because 1.0 does not fit. A numerator above the denominator, a
// negative operand or a zero denominator gives 0.
struct DivCase { Word16 num, den, quotient; };
constexpr DivCase kDivisions[] = {
    {5, 5, 32767},   {0, 7, 0},         {3, 2, 0},         {1, 0, 0},      {-1, 4, 0},
    {1, 2, 16384},   {1, 3, 10922},     {16383, 32767, 16383}, {0, 0, 0},  {2, -4, 0},
    {-4, -4, 0},     {32767, 32767, 32767},
};

TEST(G729Basic, DivisionRule)
{
    for (const DivCase& c : kDivisions) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den);
        EXPECT_EQ(div_s(c.num, c.den), c.quotient);
    }
}

TEST(G729Basic, SixteenBitSaturationSetsAndClearsTheFlag)
{
    Flag ov = 0;
    EXPECT_EQ(add(32000, 1000, ov), 32767);
    EXPECT_EQ(ov, 1);
    EXPECT_EQ(add(1, 2, ov), 3);
    EXPECT_EQ(ov, 0) << "a result that fits clears the flag";
    EXPECT_EQ(sub(-32000, 1000, ov), -32768);
    EXPECT_EQ(ov, 1);
    // In Q15 this is -1 times -1, and +1.0 is one step past the largest value.
    EXPECT_EQ(mult(-32768, -32768, ov), 32767);
    EXPECT_EQ(ov, 1);
    EXPECT_EQ(mult(16384, 16384, ov), 8192);
    EXPECT_EQ(ov, 0);
    EXPECT_EQ(mult(-1, 1, ov), -1) << "the product shifts arithmetically";
    // Rounding adds half a unit before the shift: -16384 + 16384 = 0, where plain mult would give
    // -1.
    EXPECT_EQ(mult_r(-1, 16384, ov), 0);
    EXPECT_EQ(abs_s(-32768), 32767);
    EXPECT_EQ(negate(-32768), 32767);
}

TEST(G729Basic, ThirtyTwoBitSaturationOnlySetsTheFlag)
{
    Flag ov = 0;
    EXPECT_EQ(L_mult(-32768, -32768, ov), kMax32);
    EXPECT_EQ(ov, 1);
    // L_mult doubles the product, so 2 * 3 gives 12.
    EXPECT_EQ(L_mult(2, 3, ov), 12);
    EXPECT_EQ(ov, 1) << "32-bit results never clear the flag";
    // Cleared by hand, since an earlier 1 would otherwise still stand and hide whether the next
    // operation sets it.
    ov = 0;
    EXPECT_EQ(L_add(kMax32, 1, ov), kMax32);
    EXPECT_EQ(ov, 1);
    ov = 0;
    EXPECT_EQ(L_sub(kMin32, 1, ov), kMin32);
    EXPECT_EQ(ov, 1);
    ov = 0;
    EXPECT_EQ(L_mac(kMax32 - 1, 1, 1, ov), kMax32);
    EXPECT_EQ(L_msu(0, 1, 1, ov), -2);
    // Rounding adds 0x8000 before the upper half is taken. Here the sum passes the 32-bit maximum
    // and saturates, which leaves 32767.
    EXPECT_EQ(round16(0x7fff8000, ov), 32767);
    EXPECT_EQ(ov, 1);
    EXPECT_EQ(L_negate(kMin32), kMax32);
    EXPECT_EQ(L_abs(kMin32), kMax32);
}

// A negative count shifts the other way: 0x100 shifted left by -4 is 0x10. Right shifts round
// downward, so -5 by 1 is -3, and a count past the width leaves just the sign.
struct ShiftCase { const char* name; bool left; Word32 v; Word16 n; Word32 result; bool overflow; };
constexpr ShiftCase kLongShifts[] = {
    {"fits", true, 0x20000000, 1, 0x40000000, false},
    {"saturates", true, 0x40000000, 1, kMax32, true},
    {"negative_fits", true, -0x40000000, 1, kMin32, false},
    {"negative_saturates", true, -0x40000001, 1, kMin32, true},
    {"zero_far", true, 0, 40, 0, false},
    {"one_far", true, 1, 31, kMax32, true},
    {"negative_count", true, 0x100, -4, 0x10, false},
    {"right", false, -5, 1, -3, false},
    {"right_far", false, -5, 40, -1, false},
    {"right_negative_count", false, 3, -2, 12, false},
};

TEST(G729Basic, LongShifts)
{
    for (const ShiftCase& c : kLongShifts) {
        SCOPED_TRACE(c.name);
        Flag ov = 0;
        EXPECT_EQ(c.left ? L_shl(c.v, c.n, ov) : L_shr(c.v, c.n, ov), c.result);
        EXPECT_EQ(ov != 0, c.overflow);
    }
}

TEST(G729Basic, ShortShiftsAndRounding)
{
    Flag ov = 0;
    EXPECT_EQ(shl(0x4000, 1, ov), 32767);
    EXPECT_EQ(ov, 1);
    ov = 0;
    // The range reaches one further on the negative side, so -0x4000 doubled fits exactly while
    // 0x4000 doubled saturates.
    EXPECT_EQ(shl(-0x4000, 1, ov), -32768);
    EXPECT_EQ(ov, 0);
    EXPECT_EQ(shl(1, 16, ov), 32767);
    EXPECT_EQ(ov, 1);
    EXPECT_EQ(shl(0, 20, ov), 0);
    EXPECT_EQ(shr(-1, 20, ov), -1);
    EXPECT_EQ(shr(8, -2, ov), 32);
    EXPECT_EQ(shr_r(3, 1, ov), 2);
    // The last bit shifted out is added back: -3 becomes -2, then -1. Halves therefore round
    // upward for both signs.
    EXPECT_EQ(shr_r(-3, 1, ov), -1);
    EXPECT_EQ(shr_r(100, 16, ov), 0);
    EXPECT_EQ(L_shr_r(0x18000, 16, ov), 2);
    EXPECT_EQ(L_shr_r(-1, 40, ov), 0);
}

TEST(G729Basic, Normalisation)
{
    EXPECT_EQ(norm_s(0), 0);
    EXPECT_EQ(norm_s(-1), 15);
    EXPECT_EQ(norm_s(1), 14);
    EXPECT_EQ(norm_s(0x4000), 0);
    // The count is the left shift that fills the range without overflow. -0x4000 can still double
    // to -0x8000, whereas 0x4000 cannot double. Zero has no such shift and gives 0.
    EXPECT_EQ(norm_s(-0x4000), 1);
    EXPECT_EQ(norm_s(-0x4001), 0);
    EXPECT_EQ(norm_l(0), 0);
    EXPECT_EQ(norm_l(-1), 31);
    EXPECT_EQ(norm_l(1), 30);
    EXPECT_EQ(norm_l(kMin32), 0);
    EXPECT_EQ(norm_l(-0x40000000), 1);
}

TEST(G729Basic, DoublePrecision)
{
    Flag ov = 0;
    Word16 hi, lo;
    // The low part keeps 15 bits, so the value is hi * 65536 + lo * 2. An odd number such as -3
    // therefore comes back as -4.
    L_Extract(0x12345678, hi, lo);
    EXPECT_EQ(hi, 0x1234);
    EXPECT_EQ(lo, 0x5678 >> 1);
    EXPECT_EQ(L_Comp(hi, lo, ov), 0x12345678);
    L_Extract(-3, hi, lo);
    EXPECT_EQ(hi, -1);
    EXPECT_EQ(L_Comp(hi, lo, ov), -4) << "the lowest bit is lost";
    L_Extract(0x40000000, hi, lo);
    // Both factors are 0.5 in Q31, so the product is 0.25, or 0x20000000.
    EXPECT_EQ(Mpy_32(hi, lo, hi, lo, ov), 0x20000000);
    EXPECT_EQ(Mpy_32_16(hi, lo, 16384, ov), 0x20000000);
    // 0.25 / 0.5 in Q31.
    L_Extract(0x40000000, hi, lo);
    Word32 q = Div_32(0x20000000, hi, lo, ov);
    EXPECT_NEAR(q, 0x40000000, 8);
}

TEST(G729Basic, PowerLogAndInverseRoot)
{
    Flag ov = 0;
    EXPECT_EQ(Pow2(14, 0, ov), 16384);
    EXPECT_EQ(Pow2(0, 0, ov), 1);
    Word16 e, f;
    Log2(0x40000000, e, f, ov);
    EXPECT_EQ(e, 30);
    EXPECT_EQ(f, 0);
    // Zero has no logarithm, yet exponent and fraction are both defined as 0.
    Log2(0, e, f, ov);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    Log2(3, e, f, ov);
    EXPECT_EQ(e, 1);
    EXPECT_NEAR(f, 19168, 8);  // log2(1.5) in Q15
    // Zero and negative inputs give this fixed large value instead of failing.
    EXPECT_EQ(Inv_sqrt(0, ov), 0x3fffffff);
    EXPECT_EQ(Inv_sqrt(-5, ov), 0x3fffffff);
    // The exact result would be 32768; the routine gives one less.
    EXPECT_EQ(Inv_sqrt(0x40000000, ov), 32767);  // 2^-15 in Q30
}

} // namespace

// The encoder's plain sums stand in for chains of saturating
// multiply-accumulates. Against those chains, on quiet, loud and
// full-scale inputs: the energies give the same value and the same
// saturation, and the target correlation (which picks its plain path by a
// bound) gives the same samples.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/g729/G729Encoder.h"

using namespace g729;

namespace {

enum class Level { Quiet, Loud, FullScale, AllMin };

std::vector<Word16> Signal(Level level, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Word16> x(static_cast<size_t>(n));
    for (auto& v : x) {
        switch (level) {
        case Level::Quiet: v = static_cast<Word16>(std::uniform_int_distribution<int>(-300, 300)(rng)); break;
        case Level::Loud: v = static_cast<Word16>(std::uniform_int_distribution<int>(-12000, 12000)(rng)); break;
        case Level::FullScale: v = std::uniform_int_distribution<int>(0, 1)(rng) ? kMax16 : kMin16; break;
        case Level::AllMin: v = kMin16; break;
        }
    }
    return x;
}

Word32 ChainSquares(const Word16* x, int n, int step, Word32 init, Flag& ov)
{
    Word32 s = init;
    for (int i = 0; i < n; i += step)
        s = L_mac(s, x[i], x[i], ov);
    return s;
}

struct SumCase {
    const char* name;
    Level level;
    int n;
    int step;
    Word32 init;
};

constexpr SumCase kSumCases[] = {
    {"quiet_window", Level::Quiet, 240, 1, 1},    {"loud_window", Level::Loud, 240, 1, 1},
    {"full_window", Level::FullScale, 240, 1, 1}, {"min_single", Level::AllMin, 1, 1, 0},
    {"loud_even", Level::Loud, 223, 2, 0},        {"full_even", Level::FullScale, 223, 2, 0},
    {"quiet_ten", Level::Quiet, 10, 1, 0},        {"full_ten", Level::FullScale, 10, 1, 0},
};

TEST(G729EncoderSums, SumSquaresEqualsTheSaturatingChain)
{
    for (const auto& c : kSumCases) {
        SCOPED_TRACE(c.name);
        for (unsigned seed = 1; seed <= 20; seed++) {
            std::vector<Word16> x = Signal(c.level, c.n, seed);
            Flag ov = 0;
            Word32 chain = ChainSquares(x.data(), c.n, c.step, c.init, ov);
            bool saturated = false;
            Word32 fast = SumSquares(x.data(), c.n, c.step, c.init, saturated);
            ASSERT_EQ(fast, chain) << "seed " << seed;
            ASSERT_EQ(saturated, ov != 0) << "seed " << seed;
        }
    }
}

// A sum that lands exactly on the largest 32-bit value has not saturated;
// one more unit has.
TEST(G729EncoderSums, SumSquaresAtTheTop)
{
    const Word16 one[1] = {1};
    bool saturated = true;
    EXPECT_EQ(SumSquares(one, 1, 1, kMax32 - 2, saturated), kMax32);
    EXPECT_FALSE(saturated);
    EXPECT_EQ(SumSquares(one, 1, 1, kMax32 - 1, saturated), kMax32);
    EXPECT_TRUE(saturated);
}

// The correlation of a target with an impulse response, as the chain of
// the standard's operators computes it, scaled to 13 bits.
void ChainCorrelateTarget(const Word16* h, const Word16* x, Word16* d, Flag& ov)
{
    Word32 y32[kSubframe];
    Word32 max = 0;
    for (int i = 0; i < kSubframe; i++) {
        Word32 s = 0;
        for (int j = i; j < kSubframe; j++)
            s = L_mac(s, x[j], h[j - i], ov);
        y32[i] = s;
        if (L_sub(L_abs(s), max, ov) > 0)
            max = L_abs(s);
    }
    Word16 j = norm_l(max);
    if (j > 16)
        j = 16;
    j = static_cast<Word16>(18 - j);
    for (int i = 0; i < kSubframe; i++)
        d[i] = extract_l(L_shr(y32[i], j, ov));
}

TEST(G729EncoderSums, TargetCorrelationEqualsTheSaturatingChain)
{
    const Level levels[] = {Level::Quiet, Level::Loud, Level::FullScale, Level::AllMin};
    for (Level lx : levels) {
        for (Level lh : levels) {
            for (unsigned seed = 1; seed <= 10; seed++) {
                std::vector<Word16> x = Signal(lx, kSubframe, seed);
                std::vector<Word16> h = Signal(lh, kSubframe, seed + 100);
                Word16 ours[kSubframe], chain[kSubframe];
                Flag ov = 0;
                CorrelateTarget(h.data(), x.data(), ours, ov);
                ChainCorrelateTarget(h.data(), x.data(), chain, ov);
                for (int i = 0; i < kSubframe; i++)
                    ASSERT_EQ(ours[i], chain[i]) << "levels " << static_cast<int>(lx) << "/" << static_cast<int>(lh)
                                                 << " seed " << seed << " lag " << i;
            }
        }
    }
}

} // namespace

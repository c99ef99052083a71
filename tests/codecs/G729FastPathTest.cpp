// The filters take plain 32-bit sums where their bound says no
// multiply-accumulate can saturate. Against the saturating chains, term by
// term, on quiet, loud and full-scale signals and on steep filters, they
// must give the same samples and the same overflow flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

using namespace g729;

namespace {

// Reference for SynthesisFilter: each output sample subtracts the weighted kOrder outputs before
// it, one saturating step at a time. lg may be at most 80, the room in tmp, and at least kOrder,
// because the new mem is the last kOrder samples of y.
void ChainSynthesis(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, Flag& ov)
{
    Word16 tmp[kOrder + 80];
    std::memcpy(tmp, mem, sizeof(Word16) * kOrder);
    // The saved outputs sit just below yy, so yy[i - j] reaches them while i < j without a special
    // case.
    Word16* yy = tmp + kOrder;
    for (int i = 0; i < lg; i++) {
        Word32 s = L_mult(x[i], a[0], ov);
        for (int j = 1; j <= kOrder; j++)
            s = L_msu(s, a[j], yy[i - j], ov);
        // L_mult doubles the product and a is Q12, so a shift by 3 puts the sample in the upper 16
        // bits. With x = 100 and a[0] = 4096, 819200 becomes 6553600, which is 100 * 65536, and
        // rounds to 100.
        yy[i] = round16(L_shl(s, 3, ov), ov);
    }
    std::memcpy(y, yy, sizeof(Word16) * lg);
    std::memcpy(mem, y + lg - kOrder, sizeof(Word16) * kOrder);
}

// Keeps no state: the history is read straight from x[-1] down to x[-kOrder], so the caller must
// have those samples in front of x.
void ChainResidual(const Word16* a, const Word16* x, Word16* y, int lg, Flag& ov)
{
    for (int i = 0; i < lg; i++) {
        Word32 s = L_mult(x[i], a[0], ov);
        for (int j = 1; j <= kOrder; j++)
            s = L_mac(s, a[j], x[i - j], ov);
        y[i] = round16(L_shl(s, 3, ov), ov);
    }
}

void ChainPredLt3(Word16* exc, Word16 t0, Word16 frac, int n, Flag& ov)
{
    const Word16* x0 = &exc[-t0];
    frac = negate(frac);
    // A negative phase moves to the sample before. For frac = 1 the negated -1 becomes kUpSamp - 1
    // and x0 starts at exc - t0 - 1.
    if (frac < 0) {
        frac = add(frac, kUpSamp, ov);
        x0--;
    }
    for (int j = 0; j < n; j++, x0++) {
        Word32 s = 0;
        // The taps alternate between both sides of x0. A saturating sum depends on the order of
        // its terms, so this order must stay.
        for (int i = 0, k = 0; i < kInter10; i++, k += kUpSamp) {
            s = L_mac(s, x0[-i], kInter3[frac + k], ov);
            s = L_mac(s, x0[1 + i], kInter3[kUpSamp - frac + k], ov);
        }
        exc[j] = round16(s, ov);
    }
}

constexpr int kAmplitudes[] = {300, 8000, 24000, 32767};

TEST(G729FastPaths, FiltersEqualTheSaturatingChains)
{
    std::mt19937 rng(729);
    for (int amp : kAmplitudes) {
        SCOPED_TRACE(amp);
        std::uniform_int_distribution<int> sample(-amp, amp);
        for (int trial = 0; trial < 200; trial++) {
            // Coefficients from gentle to steep (Q12, a[0] = 1.0).
            const int steep = 4096 << (trial % 4);
            // At trial % 4 == 3 the bound is 32768, one more than Word16 holds; the clamp below
            // keeps that draw from wrapping to -32768.
            std::uniform_int_distribution<int> coef(-steep, steep);
            Word16 a[kOrder1];
            a[0] = 4096;
            for (int j = 1; j <= kOrder; j++)
                a[j] = static_cast<Word16>(std::clamp(coef(rng), -32768, 32767));
            Word16 x[kOrder + kSubframe], mem1[kOrder], mem2[kOrder];
            for (Word16& v : x)
                v = static_cast<Word16>(sample(rng));
            // Each filter updates its own memory, so both start from equal copies.
            for (int j = 0; j < kOrder; j++)
                mem1[j] = mem2[j] = static_cast<Word16>(sample(rng));

            Word16 y1[kSubframe], y2[kSubframe];
            Flag ov1 = 0, ov2 = 0;
            SynthesisFilter(a, x + kOrder, y1, kSubframe, mem1, true, ov1);
            ChainSynthesis(a, x + kOrder, y2, kSubframe, mem2, ov2);
            ASSERT_EQ(0, std::memcmp(y1, y2, sizeof y1)) << "synthesis, trial " << trial;
            ASSERT_EQ(0, std::memcmp(mem1, mem2, sizeof mem1));
            ASSERT_EQ(ov1, ov2);

            // Cleared so that an overflow in the synthesis cannot hide a difference in the
            // residual's flag.
            ov1 = ov2 = 0;
            Residual(a, x + kOrder, y1, kSubframe, ov1);
            ChainResidual(a, x + kOrder, y2, kSubframe, ov2);
            ASSERT_EQ(0, std::memcmp(y1, y2, sizeof y1)) << "residual, trial " << trial;
            ASSERT_EQ(ov1, ov2);

            // Adaptive codebook at every delay and fraction, in place, so
            // that short delays read this subframe's own output.
            const Word16 t0 = static_cast<Word16>(kPitMin + trial % (kPitMax - kPitMin + 1));
            const Word16 frac = static_cast<Word16>(trial % 3 - 1);
            Word16 e1[kExcHistory + kSubframe], e2[kExcHistory + kSubframe];
            for (Word16& v : e1)
                v = static_cast<Word16>(sample(rng));
            // Copied whole, so the comparison below also catches a write into the history.
            std::memcpy(e2, e1, sizeof e1);
            ov1 = ov2 = 0;
            PredLt3(e1 + kExcHistory, t0, frac, kSubframe, ov1);
            ChainPredLt3(e2 + kExcHistory, t0, frac, kSubframe, ov2);
            ASSERT_EQ(0, std::memcmp(e1, e2, sizeof e1)) << "delay " << t0 << " fraction " << frac;
            ASSERT_EQ(ov1, ov2);
        }
    }
}

} // namespace

/*
 * Predicts the gain of a code vector from its energy and four past quantised energies, and moves
 * that history on, newest first. GainPredict only reads the history; GainUpdate then enters the
 * energy of the actual gain, or GainUpdateErasure a lowered mean when there is none.
 */
#include "codecs/g729/G729Math.h"
#include "codecs/g729/G729Shared.h"

namespace g729 {

void GainPredict(const Word16* pastQuaEn, const Word16* code, int n, Word16& gcode0, Word16& expGcode0, Flag& ov)
{
    Word32 t = 0;
    for (int i = 0; i < n; i++)
        t = L_mac(t, code[i], code[i], ov);
    Word16 e, f;
    Log2(t, e, f, ov);
    // Mean energy of the code in dB (scaled), then the MA prediction.
    t = Mpy_32_16(e, f, -24660, ov);
    t = L_mac(t, 32588, 32, ov);
    t = L_shl(t, 10, ov);
    for (int i = 0; i < 4; i++)
        t = L_mac(t, kGainPred[i], pastQuaEn[i], ov);
    gcode0 = extract_h(t);
    // dB -> linear: 10^(x/20) as 2^(x * log2(10)/20).
    t = L_mult(gcode0, 5439, ov);
    t = L_shr(t, 8, ov);
    L_Extract(t, e, f);
    // The fixed exponent 14 keeps the mantissa precise; the real one leaves through expGcode0.
    gcode0 = extract_l(Pow2(14, f, ov));
    expGcode0 = sub(14, e, ov);
}

void GainUpdate(Word16* pastQuaEn, Word32 gbk12, Flag& ov)
{
    for (int i = 3; i > 0; i--)
        pastQuaEn[i] = pastQuaEn[i - 1];
    Word16 e, f;
    Log2(gbk12, e, f, ov);
    Word32 acc = L_Comp(sub(e, 13, ov), f, ov);
    Word16 t = extract_h(L_shl(acc, 13, ov));
    pastQuaEn[0] = mult(t, 24660, ov);
}

void GainUpdateErasure(Word16* pastQuaEn, Flag& ov)
{
    Word32 t = 0;
    for (int i = 0; i < 4; i++)
        t = L_add(t, L_deposit_l(pastQuaEn[i]), ov);
    Word16 mean = extract_l(L_shr(t, 2, ov));
    // In Q10 this takes off 4 dB, with a floor at -14 dB: a mean of -11000 would reach -15096 and
    // becomes -14336.
    mean = sub(mean, 4096, ov);
    if (sub(mean, -14336, ov) < 0)
        mean = -14336;
    for (int i = 3; i > 0; i--)
        pastQuaEn[i] = pastQuaEn[i - 1];
    pastQuaEn[0] = mean;
}

} // namespace g729

// Algebraic codebook search (four signed pulses on interleaved tracks, by a
// depth-first tree search) and the two-stage conjugate gain quantiser.
#include "codecs/g729/G729Encoder.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

namespace {

constexpr Word16 kHalf = 16384;
constexpr Word16 kQuarter = 8192;
constexpr Word16 kEighth = 4096;
constexpr Word16 kSixteenth = 2048;

// Track t holds positions t, t+5, ..., t+35; track 4 is the second track
// of the fourth pulse.
constexpr int Pos(int track, int index) { return track + kStep * index; }

// Correlations of the impulse response between the pulse positions: the
// diagonal per track, and for each pair of tracks x < y that two pulses
// can occupy together, [x][y][index on x][index on y].
struct PulseCorrelations {
    Word16 diag[5][kNbPos];
    Word16 cross[5][5][kNbPos][kNbPos];
};

constexpr int kPairs[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}};

void CorrelatePulses(const Word16* hIn, PulseCorrelations& rr, Flag& ov)
{
    // The response is scaled to use the full word unless its energy is
    // already near the top.
    Word16 h[kSubframe];
    bool saturated;
    Word32 cor = SumSquares(hIn, kSubframe, 1, 0, saturated);
    if (sub(extract_h(cor), 32000, ov) > 0) {
        for (int i = 0; i < kSubframe; i++)
            h[i] = shr(hIn[i], 1, ov);
    } else {
        Word16 k = shr(norm_l(cor), 1, ov);
        for (int i = 0; i < kSubframe; i++)
            h[i] = shl(hIn[i], k, ov);
    }

    // phi(p, q) sums h[m] h[m + |p - q|] for m up to 39 - max(p, q). When
    // the energy fits 32 bits it bounds every partial sum (2|ab| <= a^2 +
    // b^2): no saturation, so the plain sums in any order are exact.
    SumSquares(h, kSubframe, 1, 0, saturated);
    Word32 lagSum[kSubframe][kSubframe];  // [lag][last m] running sums
    for (int lag = 0; lag < kSubframe; lag++) {
        Word32 s = 0;
        for (int m = 0; m + lag < kSubframe; m++) {
            s = saturated ? L_mac(s, h[m], h[m + lag], ov) : s + 2 * (Word32{h[m]} * h[m + lag]);
            lagSum[lag][m] = s;
        }
    }
    auto phi = [&](int p, int q) {
        int lag = p > q ? p - q : q - p;
        int top = p > q ? p : q;
        return extract_h(lagSum[lag][kSubframe - 1 - top]);
    };
    for (int t = 0; t < 5; t++)
        for (int a = 0; a < kNbPos; a++)
            rr.diag[t][a] = phi(Pos(t, a), Pos(t, a));
    for (const auto& pr : kPairs)
        for (int a = 0; a < kNbPos; a++)
            for (int b = 0; b < kNbPos; b++)
                rr.cross[pr[0]][pr[1]][a][b] = phi(Pos(pr[0], a), Pos(pr[1], b));
}

// The step of a search: the candidate (sq2, alp2) beats (sq, alp) when
// sq2 / alp2 > sq / alp.
// As a saturating multiply-subtract keeps the sign of the exact result and
// sq2 and sq are never -32768, the exact 64-bit difference decides the same.
inline bool Better(Word16 sq2, Word16 alp2, Word16 sq, Word16 alp)
{
    return int64_t{alp} * sq2 - int64_t{sq} * alp2 > 0;
}

// The search's energies never saturate: every term is at most 32767 times
// weights whose sum keeps each 32-bit total below 2^31, and a sum of |d|
// is never negative, so its square fits. These are the standard's
// operators without the saturation that cannot happen.
inline Word32 Mac(Word32 acc, Word16 a, Word16 weight) { return acc + 2 * (Word32{a} * weight); }
inline Word16 Square(Word16 ps) { return static_cast<Word16>((Word32{ps} * ps) >> 15); }
inline Word16 Round(Word32 v) { return static_cast<Word16>((v + 0x8000) >> 16); }

// The two largest |d| of a track, the second distinct from the first.
void TwoLargest(const Word16* dn, int track, int out[2])
{
    int prev = -1;
    for (int n = 0; n < 2; n++) {
        Word16 max = -1;
        int best = track;
        for (int j = track; j < kSubframe; j += kStep) {
            if (dn[j] > max && j != prev) {
                max = dn[j];
                best = j;
            }
        }
        prev = best;
        out[n] = best;
    }
}


// Correlation of a pulse on track t1 (index a1) with one on track t2.
inline Word16 Corr(const PulseCorrelations& rr, int t1, int a1, int t2, int a2)
{
    return t1 < t2 ? rr.cross[t1][t2][a1][a2] : rr.cross[t2][t1][a2][a1];
}

// One depth-first search over the tracks of order: the pulse of order[0]
// at one of the two largest |d| of its track, paired with the best of
// order[1]; then every pair on order[2] and order[3]. Gives the positions
// (in order) and the score sq / alp of the best four.
void SearchTree(const PulseCorrelations& rr, const Word16* dn, const int order[4], int pos[4], Word16& sqOut,
                Word16& alpOut, Flag& ov)
{
    const int tA = order[0], tB = order[1], tC = order[2], tD = order[3];
    Word16 sq = -1, alp = 1, ps = 0;
    int i0 = 0, i1 = 0;
    int starts[2];
    TwoLargest(dn, tA, starts);
    for (int start : starts) {
        int a0 = start / kStep;
        Word16 ps1 = dn[start];
        Word32 alp1 = Mac(0, rr.diag[tA][a0], kQuarter);
        for (int b = 0; b < kNbPos; b++) {
            int p1 = Pos(tB, b);
            Word16 ps2 = add(ps1, dn[p1], ov);
            Word32 alp2 = Mac(alp1, Corr(rr, tA, a0, tB, b), kHalf);
            alp2 = Mac(alp2, rr.diag[tB][b], kQuarter);
            Word16 sq2 = Square(ps2);
            Word16 alp16 = Round(alp2);
            if (Better(sq2, alp16, sq, alp)) {
                sq = sq2;
                ps = ps2;
                alp = alp16;
                i0 = start;
                i1 = p1;
            }
        }
    }

    const int a0 = i0 / kStep, a1 = i1 / kStep;
    const Word16 ps0 = ps;
    const Word32 alp0 = Mac(0, alp, kQuarter);
    sq = -1;
    alp = 1;
    int ix = 0, iy = 0;
    // What each position of the last track adds, whatever the third pulse.
    Word16 tmp[kNbPos];
    for (int b = 0; b < kNbPos; b++) {
        Word32 s = Mac(0, Corr(rr, tD, b, tA, a0), kQuarter);
        s = Mac(s, Corr(rr, tD, b, tB, a1), kQuarter);
        s = Mac(s, rr.diag[tD][b], kEighth);
        tmp[b] = Round(s);
    }
    for (int a = 0; a < kNbPos; a++) {
        Word16 ps1 = add(ps0, dn[Pos(tC, a)], ov);
        Word32 alp1 = Mac(alp0, Corr(rr, tC, a, tA, a0), kEighth);
        alp1 = Mac(alp1, Corr(rr, tC, a, tB, a1), kEighth);
        alp1 = Mac(alp1, rr.diag[tC][a], kSixteenth);
        for (int b = 0; b < kNbPos; b++) {
            Word16 ps2 = add(ps1, dn[Pos(tD, b)], ov);
            Word32 alp2 = Mac(alp1, Corr(rr, tC, a, tD, b), kEighth);
            alp2 = Mac(alp2, tmp[b], kHalf);
            Word16 sq2 = Square(ps2);
            Word16 alp16 = Round(alp2);
            if (Better(sq2, alp16, sq, alp)) {
                sq = sq2;
                alp = alp16;
                ix = Pos(tC, a);
                iy = Pos(tD, b);
            }
        }
    }
    pos[0] = i0;
    pos[1] = i1;
    pos[2] = ix;
    pos[3] = iy;
    sqOut = sq;
    alpOut = alp;
}

} // namespace

Word16 SearchFixedCodebook(EncoderState& st, const Word16* x, Word16* h, Word16 t0, Word16 pitchSharp,
                           Word16* code, Word16* y, Word16& signOut)
{
    Flag& ov = st.overflow;
    // The pitch sharpening of the code is folded into the response.
    Word16 sharp = shl(pitchSharp, 1, ov);
    if (t0 < kSubframe)
        for (int i = t0; i < kSubframe; i++)
            h[i] = add(h[i], mult(h[i - t0], sharp, ov), ov);

    PulseCorrelations rr;
    CorrelatePulses(h, rr, ov);
    Word16 dn[kSubframe];
    CorrelateTarget(h, x, dn, ov);

    // Each pulse takes the sign of d at its position; d becomes |d| and the
    // correlations carry the signs of both pulses.
    Word16 signDn[kSubframe], signInv[kSubframe];
    for (int i = 0; i < kSubframe; i++) {
        if (dn[i] >= 0) {
            signDn[i] = kMax16;
            signInv[i] = kMin16;
        } else {
            signDn[i] = kMin16;
            signInv[i] = kMax16;
            dn[i] = negate(dn[i]);
        }
    }
    for (const auto& pr : kPairs) {
        for (int a = 0; a < kNbPos; a++) {
            const Word16* psign = signDn[Pos(pr[0], a)] < 0 ? signInv : signDn;
            for (int b = 0; b < kNbPos; b++) {
                Word16& v = rr.cross[pr[0]][pr[1]][a][b];
                // mult by +1 (32767) or -1 (-32768) of Q15, without the flag.
                if (psign[Pos(pr[1], b)] > 0)
                    v = static_cast<Word16>((Word32{v} * kMax16) >> 15);
                else
                    v = v == kMin16 ? kMax16 : static_cast<Word16>(-v);
            }
        }
    }

    // Two passes, with the fourth pulse on track 3 and then on track 4;
    // each tries two orders of the tracks.
    Word16 psk = -1, alpk = 1;
    int ip[4] = {0, 1, 2, 3};
    for (int track = 3; track < 5; track++) {
        const int orders[2][4] = {{2, track, 0, 1}, {track, 0, 1, 2}};
        for (const auto& order : orders) {
            Word16 sq, alp;
            int pos[4];
            SearchTree(rr, dn, order, pos, sq, alp, ov);
            if (Better(sq, alp, psk, alpk)) {
                psk = sq;
                alpk = alp;
                for (int k = 0; k < 4; k++)
                    ip[order[k] < 3 ? order[k] : 3] = pos[k];
            }
        }
    }
    for (int i = 0; i < kSubframe; i++) {
        code[i] = 0;
        y[i] = 0;
    }
    Word16 sign = 0;
    for (int p = 0; p < 4; p++) {
        bool positive = signDn[ip[p]] > 0;
        code[ip[p]] = shr(signDn[ip[p]], 2, ov);  // Q15 -> Q13
        if (positive) {
            sign = static_cast<Word16>(sign + (1 << p));
            for (int i = ip[p], j = 0; i < kSubframe; i++, j++)
                y[i] = add(y[i], h[j], ov);
        } else {
            for (int i = ip[p], j = 0; i < kSubframe; i++, j++)
                y[i] = sub(y[i], h[j], ov);
        }
    }
    signOut = sign;

    if (t0 < kSubframe)
        for (int i = t0; i < kSubframe; i++)
            code[i] = add(code[i], mult(code[i - t0], sharp, ov), ov);

    // Positions: 3 bits for each of the first three pulses, 4 for the last
    // (its track bit lowest).
    int last = (ip[3] / kStep) * 2 + (ip[3] % kStep - 3);
    return static_cast<Word16>(ip[0] / kStep + ((ip[1] / kStep) << 3) + ((ip[2] / kStep) << 6) + (last << 9));
}

namespace {

// First entry of a candidate cluster: how many thresholds (scaled by
// gcode0, whose sign turns the comparison) the value passes, at most last.
int ClusterStart(Word32 v, const Word16* thr, int last, Word16 gcode0, Word16 sft, Flag& ov)
{
    int cand = 0;
    while (cand < last) {
        Word32 d = L_sub(v, L_shr(L_mult(thr[cand], gcode0, ov), sft, ov), ov);
        if (gcode0 > 0 ? d <= 0 : d >= 0)
            break;
        cand++;
    }
    return cand;
}

// Candidate clusters of both gain codebooks around the optimal gains.
void PreselectGains(const Word16* bestGain, Word16 gcode0, int& cand1, int& cand2, Flag& ov)
{
    Word32 cfbg = L_mult(kGainCoef[0][0], bestGain[0], ov);
    Word32 acc = L_shr(kGainCoefL[1][1], 15, ov);
    acc = L_add(cfbg, acc, ov);
    Word16 acch = extract_h(acc);
    Word32 preg = L_mult(acch, gcode0, ov);
    acc = L_shl(L_deposit_l(bestGain[1]), 7, ov);
    acc = L_sub(acc, preg, ov);
    acch = extract_h(L_shl(acc, 2, ov));
    Word32 tmpX = L_mult(acch, kInvCoef, ov);

    acc = L_shr(kGainCoefL[0][1], 10, ov);
    acc = L_sub(cfbg, acc, ov);
    acch = extract_h(acc);
    acch = mult(acch, gcode0, ov);
    Word32 tmp = L_mult(acch, kGainCoef[1][0], ov);
    preg = L_mult(kGainCoef[0][0], bestGain[1], ov);
    acc = L_sub(tmp, L_shr(preg, 3, ov), ov);
    acch = extract_h(L_shl(acc, 2, ov));
    Word32 tmpY = L_mult(acch, kInvCoef, ov);

    constexpr Word16 kSftY = (14 + 4 + 1) - 16;
    constexpr Word16 kSftX = (15 + 4 + 1) - 15;
    cand1 = ClusterStart(tmpY, kGainThr1, kNcode1 - kNcan1, gcode0, kSftY, ov);
    cand2 = ClusterStart(tmpX, kGainThr2, kNcode2 - kNcan2, gcode0, kSftX, ov);
}

// (a * 2^-ea) - (b * 2^-eb) with both terms brought to the smaller
// exponent first, each halved when halve is set; returns the exponent.
Word16 AlignedDiff(Word32 a, Word16 ea, Word32 b, Word16 eb, bool halve, Word32& out, Flag& ov)
{
    if (!halve) {
        if (sub(ea, eb, ov) > 0) {
            out = L_sub(L_shr(a, sub(ea, eb, ov), ov), b, ov);
            return eb;
        }
        out = L_sub(a, L_shr(b, sub(eb, ea, ov), ov), ov);
        return ea;
    }
    if (sub(ea, eb, ov) > 0) {
        out = L_sub(L_shr(a, add(sub(ea, eb, ov), 1, ov), ov), L_shr(b, 1, ov), ov);
        return sub(eb, 1, ov);
    }
    out = L_sub(L_shr(a, 1, ov), L_shr(b, add(sub(eb, ea, ov), 1, ov), ov), ov);
    return sub(ea, 1, ov);
}

} // namespace

Word16 QuantiseGains(EncoderState& st, const Word16* code, const Word16* g, const Word16* e,
                     Word16& gainPit, Word16& gainCode, bool tame)
{
    Flag& ov = st.overflow;
    Word16 gcode0, expGcode0;
    GainPredict(st.past_qua_en, code, kSubframe, gcode0, expGcode0, ov);

    // Optimal unquantised gains of the error
    //   g[0] gp^2 + g[1] gp + g[2] gc^2 + g[3] gc + g[4] gp gc
    // (each g[i] scaled by 2^-e[i]) steer the preselection.
    Word32 t;
    Word16 exp = AlignedDiff(L_mult(g[0], g[2], ov), add(add(e[0], e[2], ov), 1 - 2, ov),
                             L_mult(g[4], g[4], ov), add(add(e[4], e[4], ov), 1, ov), false, t, ov);
    Word16 sft = norm_l(t);
    Word16 denom = extract_h(L_shl(t, sft, ov));
    Word16 expDenom = sub(add(exp, sft, ov), 16, ov);
    Word16 invDenom = negate(div_s(16384, denom));
    Word16 expInvDenom = sub(14 + 15, expDenom, ov);

    Word16 bestGain[2];
    exp = AlignedDiff(L_mult(g[2], g[1], ov), add(e[2], e[1], ov), L_mult(g[3], g[4], ov),
                      add(add(e[3], e[4], ov), 1, ov), true, t, ov);
    sft = norm_l(t);
    Word16 nume = extract_h(L_shl(t, sft, ov));
    Word16 expNume = sub(add(exp, sft, ov), 16, ov);
    sft = sub(add(expNume, expInvDenom, ov), 9 + 16 - 1, ov);
    bestGain[0] = extract_h(L_shr(L_mult(nume, invDenom, ov), sft, ov));  // Q9
    if (tame && sub(bestGain[0], kGpClip2, ov) > 0)
        bestGain[0] = kGpClip2;

    exp = AlignedDiff(L_mult(g[0], g[3], ov), add(e[0], e[3], ov), L_mult(g[1], g[4], ov),
                      add(add(e[1], e[4], ov), 1, ov), true, t, ov);
    sft = norm_l(t);
    nume = extract_h(L_shl(t, sft, ov));
    expNume = sub(add(exp, sft, ov), 16, ov);
    sft = sub(add(expNume, expInvDenom, ov), 2 + 16 - 1, ov);
    bestGain[1] = extract_h(L_shr(L_mult(nume, invDenom, ov), sft, ov));  // Q2

    Word16 gcode0Q4;
    if (sub(expGcode0, 4, ov) >= 0) {
        gcode0Q4 = shr(gcode0, sub(expGcode0, 4, ov), ov);
    } else {
        Word32 acc = L_shl(L_deposit_l(gcode0), sub(4 + 16, expGcode0, ov), ov);
        gcode0Q4 = extract_h(acc);
    }
    int cand1, cand2;
    PreselectGains(bestGain, gcode0Q4, cand1, cand2, ov);

    // The five terms in one exponent, in double precision.
    Word16 expMin[5];
    expMin[0] = add(e[0], 13, ov);
    expMin[1] = add(e[1], 14, ov);
    expMin[2] = add(e[2], sub(shl(expGcode0, 1, ov), 21, ov), ov);
    expMin[3] = add(e[3], sub(expGcode0, 3, ov), ov);
    expMin[4] = add(e[4], sub(expGcode0, 4, ov), ov);
    Word16 eMin = expMin[0];
    for (int i = 1; i < 5; i++)
        if (sub(expMin[i], eMin, ov) < 0)
            eMin = expMin[i];
    Word16 coef[5], coefLo[5];
    for (int i = 0; i < 5; i++) {
        Word32 v = L_shr(L_deposit_h(g[i]), sub(expMin[i], eMin, ov), ov);
        L_Extract(v, coef[i], coefLo[i]);
    }

    Word32 distMin = kMax32;
    int index1 = cand1, index2 = cand2;
    for (int i = 0; i < kNcan1; i++) {
        for (int j = 0; j < kNcan2; j++) {
            Word16 gPitch = add(kGainCb1[cand1 + i][0], kGainCb2[cand2 + j][0], ov);  // Q14
            // Taming keeps the pitch gain of the candidates below 1.
            if (tame && sub(gPitch, kGp0999, ov) >= 0)
                continue;
            Word32 sum = L_add(L_deposit_l(kGainCb1[cand1 + i][1]), L_deposit_l(kGainCb2[cand2 + j][1]), ov);
            Word16 tmp = extract_l(L_shr(sum, 1, ov));
            Word16 gCode = mult(gcode0, tmp, ov);
            Word16 g2Pitch = mult(gPitch, gPitch, ov);
            Word16 g2Code = mult(gCode, gCode, ov);
            Word16 gPitCod = mult(gCode, gPitch, ov);
            Word32 d = Mpy_32_16(coef[0], coefLo[0], g2Pitch, ov);
            d = L_add(d, Mpy_32_16(coef[1], coefLo[1], gPitch, ov), ov);
            d = L_add(d, Mpy_32_16(coef[2], coefLo[2], g2Code, ov), ov);
            d = L_add(d, Mpy_32_16(coef[3], coefLo[3], gCode, ov), ov);
            d = L_add(d, Mpy_32_16(coef[4], coefLo[4], gPitCod, ov), ov);
            if (L_sub(d, distMin, ov) < 0) {
                distMin = d;
                index1 = cand1 + i;
                index2 = cand2 + j;
            }
        }
    }

    gainPit = add(kGainCb1[index1][0], kGainCb2[index2][0], ov);
    Word32 gbk12 = L_add(L_deposit_l(kGainCb1[index1][1]), L_deposit_l(kGainCb2[index2][1]), ov);  // Q13
    Word16 tmp = extract_l(L_shr(gbk12, 1, ov));
    Word32 acc = L_mult(tmp, gcode0, ov);
    acc = L_shl(acc, add(negate(expGcode0), -12 - 1 + 1 + 16, ov), ov);
    gainCode = extract_h(acc);  // Q1
    GainUpdate(st.past_qua_en, gbk12, ov);
    return static_cast<Word16>(kGainMap1[index1] * 16 + kGainMap2[index2]);
}

} // namespace g729

/*
 * Turns codec parameters into filters, excitation and bytes, and bytes back into parameters, for
 * both directions of the iLBC coder. LSF sets are dequantised, pushed apart, interpolated per
 * sub-block and converted to polynomials, which then drive the filters. Excitation is a sum of
 * gain-scaled vectors cut from a memory of samples already decoded, so encoder and decoder must
 * pass in the same memory to stay in step. Nothing is kept between calls: filter memories and the
 * previous block's LSFs belong to the caller and are updated in place.
 */
#include "codecs/IlbcDsp.h"

#include <cmath>
#include <cstring>

#include "codecs/IlbcTables.h"

namespace ilbc {

// Modes other than 30 all get the shorter geometry; nothing is rejected. Either way a sub-block is
// 40 samples (240 / 6 or 160 / 4), and two sub-blocks hold the start state, which leaves subBlocks
// - 2 to be coded from the codebook.
void SetGeometry(ModeGeometry& geo, int mode)
{
    geo.mode = mode;
    if (mode == 30) {
        geo.blockLen = 240;
        geo.subBlocks = 6;
        geo.codedSubBlocks = 4;
        geo.frameBytes = 50;
        geo.lpcSets = 2;
        geo.stateShortLen = 58;
    } else {
        geo.blockLen = 160;
        geo.subBlocks = 4;
        geo.codedSubBlocks = 2;
        geo.frameBytes = 38;
        geo.lpcSets = 1;
        geo.stateShortLen = 57;
    }
}

// mem[0] and mem[1] hold the last two inputs, mem[2] and mem[3] the last two outputs, newest
// first, so consecutive blocks join up. poles[0] is not read and counts as 1. in and out must be
// different buffers, because out[i] is written before in[i] goes into the history.
void HighPass(const float* in, int len, float* out, float* mem, const float* zeros, const float* poles)
{
    for (int i = 0; i < len; i++) {
        float y = zeros[0] * in[i];
        y += zeros[1] * mem[0];
        y += zeros[2] * mem[1];
        out[i] = y;
        mem[1] = mem[0];
        mem[0] = in[i];
    }
    for (int i = 0; i < len; i++) {
        float y = out[i];
        y -= poles[1] * mem[2];
        y -= poles[2] * mem[3];
        out[i] = y;
        mem[3] = mem[2];
        mem[2] = y;
    }
}

// Multiplies coefficient i by coef to the power i, which for a coef below 1 pulls the roots
// towards the origin and widens the resonances. With coef 0.5, the input 1, 2, 4 becomes 1, 1, 1.
void ChirpExpand(float* out, const float* in, float coef, int len)
{
    float chirp = coef;
    out[0] = in[0];
    for (int i = 1; i < len; i++) {
        out[i] = chirp * in[i];
        chirp *= coef;
    }
}

void LsfToPoly(float* a, float* freq)
{
    // The RFC coder scales with single-precision constants here; rounding
    // them any other way moves the filters by a few ulps.
    for (int i = 0; i < kOrder; i++)
        freq[i] = freq[i] * static_cast<float>(kInvTwoPi);

    // Repair an ill-conditioned set by spreading it evenly.
    if (freq[0] <= 0.0 || freq[kOrder - 1] >= 0.5) {
        // Only an end that is out of range is replaced, but all values after the first are then
        // rewritten at equal steps. If both ends fail, the step is (0.499 - 0.022) / 9 = 0.053.
        if (freq[0] <= 0.0)
            freq[0] = 0.022f;
        if (freq[kOrder - 1] >= 0.5)
            freq[kOrder - 1] = 0.499f;
        float step = (freq[kOrder - 1] - freq[0]) / static_cast<float>(kOrder - 1);
        for (int i = 1; i < kOrder; i++)
            freq[i] = freq[i - 1] + step;
    }

    float p[kHalfOrder], q[kHalfOrder];
    float pa[kHalfOrder + 1] = {}, pa1[kHalfOrder] = {}, pa2[kHalfOrder] = {};
    float qb[kHalfOrder + 1] = {}, qb1[kHalfOrder] = {}, qb2[kHalfOrder] = {};
    for (int i = 0; i < kHalfOrder; i++) {
        p[i] = static_cast<float>(std::cos(static_cast<double>(freq[2 * i] * static_cast<float>(kTwoPi))));
        q[i] = static_cast<float>(std::cos(static_cast<double>(freq[2 * i + 1] * static_cast<float>(kTwoPi))));
    }
    // The impulse responses of the two cascades, fed 1 + z^-1 and 1 - z^-1
    // (times 0.25), sum to the coefficients of A(z), one per pass.
    auto pass = [&] {
        // Each step is one second-order section, 1 - 2 cos(w) z^-1 + z^-2, and its output is the
        // input of the next. The delays are shifted only after the section has used them.
        for (int i = 0; i < kHalfOrder; i++) {
            pa[i + 1] = pa[i] - 2 * p[i] * pa1[i] + pa2[i];
            qb[i + 1] = qb[i] - 2 * q[i] * qb1[i] + qb2[i];
            pa2[i] = pa1[i];
            pa1[i] = pa[i];
            qb2[i] = qb1[i];
            qb1[i] = qb[i];
        }
    };
    // This pass loads the delays with the response at time zero. Its own result would be 2 * (0.25
    // + 0.25) = 1, so a[0] is simply set to 1 at the end.
    pa[0] = 0.25f;
    qb[0] = 0.25f;
    pass();
    for (int j = 0; j < kOrder; j++) {
        // The second input sample carries the z^-1 term of each polynomial; later passes feed
        // zeros and let the sections ring out.
        if (j == 0) {
            pa[0] = 0.25f;
            qb[0] = -0.25f;
        } else {
            pa[0] = qb[0] = 0.0f;
        }
        pass();
        a[j + 1] = 2 * (pa[kHalfOrder] + qb[kHalfOrder]);
    }
    a[0] = 1.0f;
}

// The mix goes into a local array because LsfToPoly overwrites its input, so the caller's LSFs
// survive.
void InterpolateToPoly(float* a, const float* lsf1, const float* lsf2, float coef)
{
    float lsf[kOrder + 1];
    float inv = 1.0f - coef;
    for (int i = 0; i < kOrder; i++)
        lsf[i] = coef * lsf1[i] + inv * lsf2[i];
    LsfToPoly(a, lsf);
}

void CheckLsf(float* lsf, int sets)
{
    constexpr float kMinGap = 0.039f;     // 50 Hz
    constexpr float kHalfGap = 0.0195f;
    constexpr float kMax = 3.14f;         // 4000 Hz
    constexpr float kMin = 0.01f;
    // Pushing one pair apart can squeeze the pair before it, which has already been checked, so
    // the scan runs twice.
    for (int pass = 0; pass < 2; pass++) {
        for (int m = 0; m < sets; m++) {
            for (int k = 0; k < kOrder - 1; k++) {
                int pos = m * kOrder + k;
                if ((lsf[pos + 1] - lsf[pos]) < kMinGap) {
                    if (lsf[pos + 1] < lsf[pos]) {
                        // A crossed pair is not swapped: the upper one moves
                        // above the lower, which then sits just below it again
                        // (the RFC coder's rule, which the decoder must share).
                        lsf[pos + 1] = lsf[pos] + kHalfGap;
                        lsf[pos] = lsf[pos + 1] - kHalfGap;
                    } else {
                        // Both values move by the full 0.0195: 1.00 and 1.02 become 0.9805 and
                        // 1.0395.
                        lsf[pos] -= kHalfGap;
                        lsf[pos + 1] += kHalfGap;
                    }
                }
                if (lsf[pos] < kMin)
                    lsf[pos] = kMin;
                if (lsf[pos] > kMax)
                    lsf[pos] = kMax;
            }
        }
    }
}

void InterpolateDecoderLsf(float* synth, float* weight, const float* lsfDeq, float* lsfDeqOld, const ModeGeometry& geo)
{
    constexpr int len = kOrder + 1;
    float lp[kOrder + 1];
    if (geo.mode == 30) {
        const float* second = lsfDeq + kOrder;
        // The first sub-block bridges the previous block's last set and this block's first; the
        // others lie between this block's two sets.
        InterpolateToPoly(lp, lsfDeqOld, lsfDeq, kLsfWeight30[0]);
        std::memcpy(synth, lp, len * sizeof(float));
        ChirpExpand(weight, lp, kChirpWeight, len);
        for (int i = 1; i < geo.subBlocks; i++) {
            InterpolateToPoly(lp, lsfDeq, second, kLsfWeight30[i]);
            std::memcpy(synth + i * len, lp, len * sizeof(float));
            ChirpExpand(weight + i * len, lp, kChirpWeight, len);
        }
        std::memcpy(lsfDeqOld, second, kOrder * sizeof(float));
    } else {
        for (int i = 0; i < geo.subBlocks; i++) {
            InterpolateToPoly(lp, lsfDeqOld, lsfDeq, kLsfWeight20[i]);
            std::memcpy(synth + i * len, lp, len * sizeof(float));
            ChirpExpand(weight + i * len, lp, kChirpWeight, len);
        }
        // The old set may be replaced only now, since every sub-block above reads it. The next
        // block interpolates from here, so blocks must be processed in order.
        std::memcpy(lsfDeqOld, lsfDeq, kOrder * sizeof(float));
    }
}

void DequantiseLsf(float* lsf, const int* index, int sets)
{
    int pos = 0;
    for (int set = 0; set < sets; set++) {
        // Restarting at zero makes all sets share the same codebooks, while pos runs on through
        // the output. The codebooks lie end to end in one table, so cbPos counts floats, not
        // vectors.
        int cbPos = 0;
        for (int i = 0; i < kSplits; i++) {
            int dim = kLsfSplitDim[i];
            for (int j = 0; j < dim; j++)
                lsf[pos + j] = kLsfCodebook[cbPos + index[set * kSplits + i] * dim + j];
            pos += dim;
            cbPos += kLsfSplitSize[i] * dim;
        }
    }
}

// The order samples before inOut must be valid, as they serve as past outputs. coef[0] is not read
// and counts as 1.
void AllPole(float* inOut, const float* coef, int len, int order)
{
    for (int n = 0; n < len; n++) {
        for (int k = 1; k <= order; k++)
            *inOut -= coef[k] * inOut[-k];
        inOut++;
    }
}

void AllZero(const float* in, const float* coef, int len, int order, float* out)
{
    for (int n = 0; n < len; n++) {
        float y = coef[0] * in[0];
        for (int k = 1; k <= order; k++)
            y += coef[k] * in[-k];
        *out++ = y;
        in++;
    }
}

// The poles run in place on the output of the zeros, so out as well as in needs order samples of
// history in front of it.
void ZeroPole(const float* in, const float* zeros, const float* poles, int len, int order, float* out)
{
    AllZero(in, zeros, len, order, out);
    AllPole(out, poles, len, order);
}

// len must be at least kOrder: the first loop covers kOrder samples regardless, and the last
// kOrder outputs become the memory of the next call.
void Synthesis(float* inOut, const float* a, int len, float* mem)
{
    // The first samples reach back into the memory of the previous call.
    for (int i = 0; i < kOrder; i++) {
        float y = inOut[i];
        for (int j = 1; j <= i; j++)
            y -= a[j] * inOut[i - j];
        // For i = 0 and j = 1 this reads mem[kOrder - 1], the newest sample of the previous call.
        for (int j = i + 1; j <= kOrder; j++)
            y -= a[j] * mem[kOrder + i - j];
        inOut[i] = y;
    }
    for (int i = kOrder; i < len; i++) {
        float y = inOut[i];
        for (int j = 1; j <= kOrder; j++)
            y -= a[j] * inOut[i - j];
        inOut[i] = y;
    }
    std::memcpy(mem, inOut + len - kOrder, kOrder * sizeof(float));
}

// The numerator is the denominator read backwards, which changes the phase of the signal but not
// its magnitude spectrum. The zeroed half lets the filter ring on for another len samples; callers
// add that tail to the first half, which makes the convolution circular.
void AllPassCircular(float* tmp, const float* synthDenum, float* fout, int len)
{
    float numerator[kOrder + 1];
    for (int k = 0; k < kOrder; k++)
        numerator[k] = synthDenum[kOrder - k];
    numerator[kOrder] = synthDenum[0];
    std::memset(tmp + len, 0, len * sizeof(float));
    ZeroPole(tmp, numerator, synthDenum, 2 * len, kOrder, fout);
}

void ConstructState(int scaleIndex, const int* idx, const float* synthDenum, float* out, int len)
{
    // Undoes the scaling of SearchState, where the peak was brought to about 4.5. The table holds
    // base-10 logarithms, so an entry of 2 would give 100 / 4.5 = 22.2 per unit of level.
    float maxVal = static_cast<float>(std::pow(10, kStateMaxLevels[scaleIndex])) / 4.5f;
    float tmpBuf[kOrder + 2 * kStateLen] = {};
    float outBuf[kOrder + 2 * kStateLen] = {};
    float* tmp = tmpBuf + kOrder;
    float* fout = outBuf + kOrder;
    for (int k = 0; k < len; k++)
        tmp[k] = maxVal * kStateLevels[idx[len - 1 - k]];
    AllPassCircular(tmp, synthDenum, fout, len);
    for (int k = 0; k < len; k++)
        out[k] = fout[len - 1 - k] + fout[2 * len - 1 - k];
}

// A linear search for the nearest scaled level, where a tie keeps the lower index. The floor of
// 0.1 keeps the levels distinct when the previous stage's gain is near zero. The result is the
// gain the decoder will rebuild, not the one passed in.
float GainQuantise(float in, float maxIn, int cbLen, int* index)
{
    float scale = maxIn;
    if (scale < 0.1)
        scale = 0.1f;
    const float* cb = cbLen == 8 ? kGain3 : cbLen == 16 ? kGain4 : kGain5;
    float best = 10000000.0f;
    int chosen = 0;
    for (int i = 0; i < cbLen; i++) {
        float measure = (in - scale * cb[i]) * (in - scale * cb[i]);
        if (measure < best) {
            chosen = i;
            best = measure;
        }
    }
    *index = chosen;
    return scale * cb[chosen];
}

// The scale and its 0.1 floor must match GainQuantise, or the two sides would rebuild different
// gains.
float GainDequantise(int index, float maxIn, int cbLen)
{
    float scale = std::fabs(maxIn);
    if (scale < 0.1)
        scale = 0.1f;
    if (cbLen == 8)
        return scale * kGain3[index];
    if (cbLen == 16)
        return scale * kGain4[index];
    return scale * kGain5[index];
}

namespace {

// mem filtered by the codebook filter, the centre tap aligned with the sample.
void FilterMemory(float* out, const float* mem, int lMem, int from, int count)
{
    constexpr int kTaps = 8;
    constexpr int kHalf = 4;
    // The zeros on both sides let the taps run over the ends of the memory.
    float padded[kCbMem + kTaps + 1];
    std::memset(padded, 0, kHalf * sizeof(float));
    std::memcpy(padded + kHalf, mem, lMem * sizeof(float));
    std::memset(padded + kHalf + lMem, 0, (kHalf + 1) * sizeof(float));
    for (int n = 0; n < count; n++) {
        // pp[3] is mem[from + n] and meets kCbFilter[4]; the window reaches from three samples
        // before it to four after.
        const float* pp = padded + from + n + 1;
        float y = 0.0f;
        for (int j = 0; j < kTaps; j++)
            y += pp[j] * kCbFilter[kTaps - 1 - j];
        out[n] = y;
    }
}

// An augmented vector: the last k / 2 samples of src repeated, with a
// five-sample cross-fade into the repeat.
void CrossFadeVector(float* vec, const float* src, int lMem, int k, int len)
{
    // k is twice the lag. With k = 40 and len = 40 the lag is 20: vec[0..14] copies the start of
    // the last 20 samples, vec[15..19] fades, and vec[20..39] is those 20 samples again.
    int high = k / 2;
    int low = high - 5;
    std::memcpy(vec, src + lMem - k / 2, low * sizeof(float));
    float alpha = 0.0f;
    for (int j = low; j < high; j++) {
        vec[j] = (1.0f - alpha) * src[lMem - k / 2 + j] + alpha * src[lMem - k + j];
        alpha += 0.2f;
    }
    std::memcpy(vec + high, src + lMem - k + high, (len - high) * sizeof(float));
}

} // namespace

void CodebookVector(float* vec, const float* mem, int index, int lMem, int len)
{
    // With lMem 147 and len 40, indexes 0..107 are plain, 108..127 augmented, 128..235 filtered,
    // and 236..255 filtered and augmented. Other lengths have no augmented vectors. Index 0 is the
    // newest len samples, and higher plain indexes start further back.
    int baseSize = lMem - len + 1;
    if (len == kSubLen)
        baseSize += len / 2;

    if (index < lMem - len + 1) {
        int k = index + len;
        std::memcpy(vec, mem + lMem - k, len * sizeof(float));
    } else if (index < baseSize) {
        // Augmented vectors: a short lag repeated, with a cross-fade of five samples.
        CrossFadeVector(vec, mem, lMem, 2 * (index - (lMem - len + 1)) + len, len);
    } else if (index - baseSize < lMem - len + 1) {
        int k = index - baseSize + len;
        FilterMemory(vec, mem, lMem, lMem - k, len);
    } else {
        // Only the last k samples are filled in; CrossFadeVector reads nothing before lMem - k.
        float filtered[kCbMem];
        int k = 2 * (index - baseSize - (lMem - len + 1)) + len;
        int start = lMem - k;
        FilterMemory(filtered + start, mem, lMem, start, k);
        CrossFadeVector(vec, filtered, lMem, k, len);
    }
}

// Exposed for the encoder, which filters its whole memory once per sub-block.
void FilterCodebookMemory(float* out, const float* mem, int lMem)
{
    FilterMemory(out, mem, lMem, 0, lMem);
}

void ConstructExcitation(float* out, const int* index, const int* gainIndex, const float* mem, int lMem, int len)
{
    // Each gain is scaled by the one before, so they must be decoded in this order. Changing the
    // first index therefore rescales the later stages too, which the energy matching in
    // SearchCodebook relies on.
    float gain[kStages];
    gain[0] = GainDequantise(gainIndex[0], 1.0f, 32);
    gain[1] = GainDequantise(gainIndex[1], std::fabs(gain[0]), 16);
    gain[2] = GainDequantise(gainIndex[2], std::fabs(gain[1]), 8);
    float vec[kSubLen];
    CodebookVector(vec, mem, index[0], lMem, len);
    for (int j = 0; j < len; j++)
        out[j] = gain[0] * vec[j];
    for (int k = 1; k < kStages; k++) {
        CodebookVector(vec, mem, index[k], lMem, len);
        for (int j = 0; j < len; j++)
            out[j] += gain[k] * vec[j];
    }
}

void IndexToCoded(int* index)
{
    // Closes the gaps in the index range: 108..171 becomes 44..107 and 236..255 becomes 108..127.
    // CodedToIndex can undo this only if the search yields no index in 44..107 or 172..235 for
    // these stages.
    for (int k = 1; k < kStages; k++) {
        if (index[k] >= 108 && index[k] < 172)
            index[k] -= 64;
        else if (index[k] >= 236)
            index[k] -= 128;
    }
}

void CodedToIndex(int* index)
{
    for (int k = 1; k < kStages; k++) {
        if (index[k] >= 44 && index[k] < 108)
            index[k] += 64;
        else if (index[k] >= 108 && index[k] < 128)
            index[k] += 128;
    }
}

namespace {

// Walks every parameter of a frame in the order of the bit allocation; the
// visitor gets the parameter and its bits in the three classes.
template <typename Params, typename Visit>
void ForEachField(Params& p, const ModeGeometry& geo, Visit&& visit)
{
    // Packing and unpacking both walk through here, so their field order cannot drift apart.
    const BitAllocation& bits = geo.mode == 30 ? kBits30 : kBits20;
    for (int k = 0; k < kSplits * geo.lpcSets; k++)
        visit(p.lsf[k], bits.lsf[k]);
    visit(p.start, bits.start);
    visit(p.stateFirst, bits.startFirst);
    visit(p.scale, bits.scale);
    for (int k = 0; k < geo.stateShortLen; k++)
        visit(p.state[k], bits.state);
    for (int k = 0; k < kStages; k++)
        visit(p.extraIndex[k], bits.extraIndex[k]);
    for (int k = 0; k < kStages; k++)
        visit(p.extraGain[k], bits.extraGain[k]);
    for (int i = 0; i < geo.codedSubBlocks; i++)
        for (int k = 0; k < kStages; k++)
            visit(p.index[i * kStages + k], bits.index[i][k]);
    for (int i = 0; i < geo.codedSubBlocks; i++)
        for (int k = 0; k < kStages; k++)
            visit(p.gain[i * kStages + k], bits.gain[i][k]);
}

} // namespace

void PackFrame(uint8_t* frame, const FrameParams& p, const ModeGeometry& geo)
{
    std::memset(frame, 0, geo.frameBytes);
    int bitPos = 0;
    auto put = [&](int value, int count) {
        for (int b = count - 1; b >= 0; b--, bitPos++)
            if ((value >> b) & 1)
                frame[bitPos >> 3] |= static_cast<uint8_t>(0x80 >> (bitPos & 7));
    };
    // Class by class: each class carries the next most significant bits of
    // every parameter that has bits in it.
    for (int ulp = 0; ulp < 3; ulp++) {
        ForEachField(p, geo, [&](const int& value, const int* classBits) {
            // Bits that belong to later classes are shifted out first. With class bits 3, 0, 2 and
            // the value 22 (10110), class 0 sends 22 >> 2 = 5 and class 2 sends 22 & 3 = 2.
            int below = 0;
            for (int c = ulp + 1; c < 3; c++)
                below += classBits[c];
            put((value >> below) & ((1 << classBits[ulp]) - 1), classBits[ulp]);
        });
    }
    put(0, 1);   // the empty-frame bit
}

int UnpackFrame(const uint8_t* frame, FrameParams& p, const ModeGeometry& geo)
{
    // The zeros are needed because each class is shifted into the value gathered so far.
    std::memset(&p, 0, sizeof p);
    int bitPos = 0;
    auto get = [&](int count) {
        int value = 0;
        for (int b = 0; b < count; b++, bitPos++)
            value = (value << 1) | ((frame[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
        return value;
    };
    for (int ulp = 0; ulp < 3; ulp++) {
        ForEachField(p, geo, [&](int& value, const int* classBits) {
            // Reverses the split in PackFrame: 5 from class 0, then two bits holding 2 from class
            // 2, give 5 * 4 + 2 = 22.
            value = (value << classBits[ulp]) | get(classBits[ulp]);
        });
    }
    return get(1);
}

} // namespace ilbc

/*
 * Encodes blocks of speech samples into iLBC frames. A block is high-pass filtered, analysed into
 * LSFs, and turned into a residual by filters built from the quantised LSFs. A strong pair of
 * sub-blocks becomes the start state, most of it scalar quantised; everything else is coded by
 * codebook search, first forward in time and then backward. After each choice the routines shared
 * with the decoder rebuild the samples, and this rebuilt residual, not the original, feeds the
 * codebook memory. Filter memories, the analysis buffer and the last LSFs live in the encoder
 * state, so it must be initialised once and then given the blocks in order.
 */
#include <cmath>
#include <cstring>

#include "codecs/IlbcCoder.h"
#include "codecs/IlbcDsp.h"
#include "codecs/IlbcTables.h"

using namespace ilbc;

namespace {


void AutoCorrelation(float* r, const float* x, int n, int order)
{
    // Each lag sums only the n - lag products that fit, so samples beyond the window count as
    // zero.
    for (int lag = 0; lag <= order; lag++) {
        float sum = 0.0f;
        for (int i = 0; i < n - lag; i++)
            sum += x[i] * x[i + lag];
        r[lag] = sum;
    }
}

// Levinson-Durbin recursion; k receives the reflection coefficients.
void Levinson(float* a, float* k, const float* r, int order)
{
    for (int i = 0; i <= order; i++)
        a[i] = 0.0f;
    // A silent window would divide by zero below, so it gets the neutral filter A(z) = 1.
    if (r[0] < kEps) {
        for (int i = 0; i < order; i++) {
            k[i] = 0.0f;
            a[i + 1] = 0.0f;
        }
        a[0] = 1.0f;
        return;
    }
    a[0] = 1.0f;
    k[0] = -r[1] / r[0];
    a[1] = k[0];
    float alpha = r[0] + r[1] * k[0];
    // alpha is the prediction error left so far. For r = 1, 0.5, 0.25 the first step gives a[1] =
    // -0.5 and alpha = 0.75; then sum = 0.25 - 0.5 * 0.5 = 0, so the second coefficient is 0.
    for (int m = 1; m < order; m++) {
        float sum = r[m + 1];
        for (int i = 0; i < m; i++)
            sum += a[i + 1] * r[m - i];
        k[m] = -sum / alpha;
        alpha += k[m] * sum;
        // Coefficients i + 1 and m - i depend on each other's old values, so they are updated as a
        // pair from both ends inwards, with tmp holding the first result.
        int half = (m + 1) >> 1;
        for (int i = 0; i < half; i++) {
            float tmp = a[i + 1] + k[m] * a[m - i];
            a[m - i] += k[m] * a[i + 1];
            a[i + 1] = tmp;
        }
        a[m + 1] = k[m];
    }
}

// LPC polynomial to LSFs: the roots of the symmetric and antisymmetric
// polynomials, found on a grid that is refined three times around each sign
// change.
void PolyToLsf(float* freq, const float* a)
{
    // Steps are in cycles per sample, each half the one before.
    const float steps[4] = {0.00635f, 0.003175f, 0.0015875f, 0.00079375f};
    float p[kHalfOrder], q[kHalfOrder], pPre[kHalfOrder], qPre[kHalfOrder];
    for (int i = 0; i < kHalfOrder; i++) {
        p[i] = -1.0f * (a[i + 1] + a[kOrder - i]);
        q[i] = a[kOrder - i] - a[i + 1];
    }
    // Divides out the fixed roots at z = -1 and z = 1, which leaves five coefficients for each
    // polynomial. The last is halved to suit the closing step of the recursion below, which uses c
    // instead of 2c.
    pPre[0] = -1.0f - p[0];
    pPre[1] = -pPre[0] - p[1];
    pPre[2] = -pPre[1] - p[2];
    pPre[3] = -pPre[2] - p[3];
    pPre[4] = -pPre[3] - p[4];
    pPre[4] = pPre[4] / 2;
    qPre[0] = 1.0f - q[0];
    qPre[1] = qPre[0] - q[1];
    qPre[2] = qPre[1] - q[2];
    qPre[3] = qPre[2] - q[3];
    qPre[4] = qPre[3] - q[4];
    qPre[4] = qPre[4] / 2;

    float omega = 0.0f, oldOmega = 0.0f;
    float oldP = static_cast<float>(kFloatMax), oldQ = static_cast<float>(kFloatMax);
    // The roots of the two polynomials alternate along the frequency axis, so even-numbered LSFs
    // are sought in one and odd-numbered ones in the other, each with its own previous value.
    for (int idx = 0; idx < kOrder; idx++) {
        const float* coef = (idx & 1) == 0 ? pPre : qPre;
        float* old = (idx & 1) == 0 ? &oldP : &oldQ;
        int stepIdx = 0;
        float step = steps[0];
        while (stepIdx < 4) {
            float c = static_cast<float>(std::cos(static_cast<double>(omega * static_cast<float>(kTwoPi))));
            float h1 = 2.0f * c + coef[0];
            float h2 = 2.0f * c * h1 - 1.0f + coef[1];
            float h3 = 2.0f * c * h2 - h1 + coef[2];
            float h4 = 2.0f * c * h3 - h2 + coef[3];
            float h5 = c * h4 - h3 + coef[4];
            // Reaching 0.5 counts as a sign change too, so the search ends even when a root is not
            // found.
            if ((h5 * (*old)) <= 0.0 || omega >= 0.5) {
                if (stepIdx == 3) {
                    // At the finest step the root lies between the last two points, and the one
                    // where the polynomial is closer to zero is taken.
                    if (std::fabs(h5) >= std::fabs(*old))
                        freq[idx] = omega - step;
                    else
                        freq[idx] = omega;
                    // Past the root the polynomial has the opposite sign. The huge value records
                    // that sign, so the next search of this polynomial waits for a change back.
                    if (*old >= 0.0)
                        *old = static_cast<float>(-1.0f * kFloatMax);
                    else
                        *old = static_cast<float>(kFloatMax);
                    // The next search resumes from the coarse point where this root was first
                    // noticed, not from the refined one.
                    omega = oldOmega;
                    stepIdx = 4;
                } else {
                    // The coarse position is remembered, then the search backs up by half a step
                    // to test the middle of the interval.
                    if (stepIdx == 0)
                        oldOmega = omega;
                    stepIdx++;
                    omega -= steps[stepIdx];
                    step = steps[stepIdx];
                }
            } else {
                omega += step;
                *old = h5;
            }
        }
    }
    for (int i = 0; i < kOrder; i++)
        freq[i] = freq[i] * static_cast<float>(kTwoPi);
}

void Analyse(IlbcEncoderState& enc, float* lsf, const float* data)
{
    const ModeGeometry& geo = enc.geo;
    float temp[kMaxBlock], lp[kOrder + 1], lp2[kOrder + 1], r[kOrder + 1];
    // The new block goes at the end of the buffer, so is counts the older samples kept in front of
    // it. A shorter block leaves room for more history.
    int is = kLookBack + kMaxBlock - geo.blockLen;
    std::memcpy(enc.lpcBuffer + is, data, geo.blockLen * sizeof(float));
    for (int k = 0; k < geo.lpcSets; k++) {
        // The last analysis of a block has no look-ahead: its window is asymmetric.
        if (k < geo.lpcSets - 1) {
            for (int i = 0; i < kMaxBlock; i++)
                temp[i] = kLpcWindow[i] * enc.lpcBuffer[i];
        } else {
            for (int i = 0; i < kMaxBlock; i++)
                temp[i] = kLpcAsymWindow[i] * enc.lpcBuffer[kLookBack + i];
        }
        AutoCorrelation(r, temp, kMaxBlock, kOrder);
        for (int i = 0; i <= kOrder; i++)
            r[i] = r[i] * kLpcLagWindow[i];
        // temp has served its purpose as the windowed signal and is reused as scratch for the
        // reflection coefficients.
        Levinson(lp, temp, r, kOrder);
        // Widening the resonances a little keeps the roots off the unit circle before the
        // conversion to LSFs.
        ChirpExpand(lp2, lp, kChirpSynth, kOrder + 1);
        PolyToLsf(lsf + k * kOrder, lp2);
    }
    // Keeps the newest is samples as history for the next block; the source offset works out to
    // blockLen.
    std::memmove(enc.lpcBuffer, enc.lpcBuffer + kLookBack + kMaxBlock - is, is * sizeof(float));
}

// An exhaustive search by squared distance. A tie keeps the lower index, and xq receives the
// winning vector as the decoder will read it.
void VectorQuantise(float* xq, int* index, const float* cb, const float* x, int cbSize, int dim)
{
    float best = static_cast<float>(kFloatMax);
    int chosen = 0;
    int pos = 0;
    for (int j = 0; j < cbSize; j++) {
        float dist = x[0] - cb[pos];
        dist *= dist;
        for (int i = 1; i < dim; i++) {
            float t = x[i] - cb[pos + i];
            dist += t * t;
        }
        if (dist < best) {
            best = dist;
            chosen = j;
        }
        pos += dim;
    }
    for (int i = 0; i < dim; i++)
        xq[i] = cb[chosen * dim + i];
    *index = chosen;
}

void QuantiseLsf(float* lsfDeq, int* index, const float* lsf, int sets)
{
    for (int set = 0; set < sets; set++) {
        // The walk through the table matches DequantiseLsf: the codebooks restart for each set
        // while the output moves on by kOrder.
        int cbPos = 0, xPos = set * kOrder;
        for (int i = 0; i < kSplits; i++) {
            VectorQuantise(lsfDeq + xPos, index + set * kSplits + i, kLsfCodebook + cbPos, lsf + xPos,
                           kLsfSplitSize[i], kLsfSplitDim[i]);
            xPos += kLsfSplitDim[i];
            cbPos += kLsfSplitDim[i] * kLsfSplitSize[i];
        }
    }
}

// Synthesis filters from the quantised LSFs, weighting filters from the
// unquantised ones.
void InterpolateEncoderLsf(IlbcEncoderState& enc, float* synth, float* weight, const float* lsf, const float* lsfDeq)
{
    constexpr int len = kOrder + 1;
    float lp[len];
    const ModeGeometry& geo = enc.geo;
    // The synth half must use the same sets and weights as InterpolateDecoderLsf, or the decoder
    // would run different filters. The weight half only steers the encoder's choices, so it can
    // use the finer unquantised LSFs.
    if (geo.mode == 30) {
        InterpolateToPoly(lp, enc.lsfDeqOld, lsfDeq, kLsfWeight30[0]);
        std::memcpy(synth, lp, len * sizeof(float));
        InterpolateToPoly(lp, enc.lsfOld, lsf, kLsfWeight30[0]);
        ChirpExpand(weight, lp, kChirpWeight, len);
        for (int i = 1; i < geo.subBlocks; i++) {
            InterpolateToPoly(lp, lsfDeq, lsfDeq + kOrder, kLsfWeight30[i]);
            std::memcpy(synth + i * len, lp, len * sizeof(float));
            InterpolateToPoly(lp, lsf, lsf + kOrder, kLsfWeight30[i]);
            ChirpExpand(weight + i * len, lp, kChirpWeight, len);
        }
        // Both histories are replaced only after the interpolation has read them.
        std::memcpy(enc.lsfOld, lsf + kOrder, kOrder * sizeof(float));
        std::memcpy(enc.lsfDeqOld, lsfDeq + kOrder, kOrder * sizeof(float));
    } else {
        for (int i = 0; i < geo.subBlocks; i++) {
            InterpolateToPoly(lp, enc.lsfDeqOld, lsfDeq, kLsfWeight20[i]);
            std::memcpy(synth + i * len, lp, len * sizeof(float));
            InterpolateToPoly(lp, enc.lsfOld, lsf, kLsfWeight20[i]);
            ChirpExpand(weight + i * len, lp, kChirpWeight, len);
        }
        std::memcpy(enc.lsfOld, lsf, kOrder * sizeof(float));
        std::memcpy(enc.lsfDeqOld, lsfDeq, kOrder * sizeof(float));
    }
}

// Runs A(z) over one sub-block to get the residual. mem carries the last kOrder inputs into the
// next call, so sub-blocks must come in order. in and out must not overlap, because past inputs
// are read again for later samples, and len must be at least kOrder.
void Analysis(const float* in, const float* a, int len, float* out, float* mem)
{
    for (int i = 0; i < kOrder; i++) {
        float y = 0.0f;
        for (int j = 0; j <= i; j++)
            y += a[j] * in[i - j];
        for (int j = i + 1; j <= kOrder; j++)
            y += a[j] * mem[kOrder + i - j];
        out[i] = y;
    }
    for (int i = kOrder; i < len; i++) {
        float y = 0.0f;
        for (int j = 0; j <= kOrder; j++)
            y += a[j] * in[i - j];
        out[i] = y;
    }
    std::memcpy(mem, in + len - kOrder, kOrder * sizeof(float));
}

// The sub-block pair (index 1..subBlocks-1: the pair ending there) with the
// most weighted residual energy holds the start state.
int ClassifyFrame(const IlbcEncoderState& enc, const float* residual)
{
    // The weights favour pairs near the middle of the block, which leaves less to be predicted in
    // either direction.
    const float blockWin[kMaxSub - 1] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};
    const float sampWin[5] = {1.0f / 6.0f, 2.0f / 6.0f, 3.0f / 6.0f, 4.0f / 6.0f, 5.0f / 6.0f};
    const int subs = enc.geo.subBlocks;
    // front[n] is the energy of sub-block n as the first of a pair, with its first five samples
    // faded in; back[n] is its energy as the second, with the last five faded out. The first
    // sub-block needs no back value and the last no front value.
    float front[kMaxSub] = {}, back[kMaxSub] = {};

    const float* pp = residual;
    for (int l = 0; l < 5; l++, pp++)
        front[0] += sampWin[l] * (*pp) * (*pp);
    for (int l = 5; l < kSubLen; l++, pp++)
        front[0] += (*pp) * (*pp);
    for (int n = 1; n < subs - 1; n++) {
        pp = residual + n * kSubLen;
        for (int l = 0; l < 5; l++, pp++) {
            front[n] += sampWin[l] * (*pp) * (*pp);
            back[n] += (*pp) * (*pp);
        }
        for (int l = 5; l < kSubLen - 5; l++, pp++) {
            front[n] += (*pp) * (*pp);
            back[n] += (*pp) * (*pp);
        }
        for (int l = kSubLen - 5; l < kSubLen; l++, pp++) {
            front[n] += (*pp) * (*pp);
            back[n] += sampWin[kSubLen - l - 1] * (*pp) * (*pp);
        }
    }
    const int last = subs - 1;
    pp = residual + last * kSubLen;
    for (int l = 0; l < kSubLen - 5; l++, pp++)
        back[last] += (*pp) * (*pp);
    for (int l = kSubLen - 5; l < kSubLen; l++, pp++)
        back[last] += sampWin[kSubLen - l - 1] * (*pp) * (*pp);

    // The shorter block has three pairs and starts one weight in, so they get 0.9, 1.0, 0.9; the
    // longer one has five pairs and uses the whole table.
    int l = enc.geo.mode == 20 ? 1 : 0;
    float best = (front[0] + back[1]) * blockWin[l];
    int chosen = 1;
    // Only a strictly larger value wins, so the earliest of equal pairs is kept.
    for (int n = 2; n < subs; n++) {
        l++;
        if ((front[n - 1] + back[n]) * blockWin[l] > best) {
            best = (front[n - 1] + back[n]) * blockWin[l];
            chosen = n;
        }
    }
    return chosen;
}

void ScalarQuantise(float* xq, int* index, float x, const float* cb, int cbSize)
{
    if (x <= cb[0]) {
        *index = 0;
        *xq = cb[0];
        return;
    }
    // Expects cb in ascending order. x is above cb[0] by now, so the loop takes at least one step
    // and cb[i - 1] exists. A value beyond the top stops at the last entry.
    int i = 0;
    while (x > cb[i] && i < cbSize - 1)
        i++;
    // The nearer neighbour wins. With levels 1, 2, 4 and x = 3.1, the loop stops at 4, the
    // midpoint is 3, and 4 is chosen.
    if (x > (cb[i] + cb[i - 1]) / 2) {
        *index = i;
        *xq = cb[i];
    } else {
        *index = i - 1;
        *xq = cb[i - 1];
    }
}

// Noise-shaped scalar quantisation of the scaled start state.
void QuantiseStateSamples(const IlbcEncoderState& enc, float* in, const float* weightDenum, int* out, int len,
                          int stateFirst)
{
    float outBuf[kOrder + kStateLen] = {};
    float* synOut = outBuf + kOrder;
    const int shortLen = enc.geo.stateShortLen;
    // Only the part up to the sub-block boundary is weighted with the first filter: 40 samples if
    // the state starts the pair, otherwise 58 - 40 = 18 or 57 - 40 = 17.
    AllPole(in, weightDenum, stateFirst ? kSubLen : shortLen - kSubLen, kOrder);
    for (int n = 0; n < len; n++) {
        // The filters change where the state crosses into the next sub-block.
        if ((stateFirst && n == kSubLen) || (!stateFirst && n == shortLen - kSubLen)) {
            // The remaining input is weighted with the next sub-block's filter, whose history is
            // the part already weighted.
            weightDenum += kOrder + 1;
            AllPole(in + n, weightDenum, len - n, kOrder);
        }
        // Filtering a zero gives the ringing of the samples quantised so far. Taking it off the
        // weighted input leaves what this sample's level has to supply, so earlier quantisation
        // errors are made up for.
        synOut[n] = 0.0f;
        AllPole(synOut + n, weightDenum, 1, kOrder);
        float toQ = in[n] - synOut[n];
        float xq;
        ScalarQuantise(&xq, &out[n], toQ, kStateLevels, 8);
        // The chosen level goes through the filter, which adds the same ringing back and leaves
        // the true weighted output as history for the next sample.
        synOut[n] = kStateLevels[out[n]];
        AllPole(synOut + n, weightDenum, 1, kOrder);
    }
}

void SearchState(const IlbcEncoderState& enc, const float* residual, const float* synthDenum, const float* weightDenum,
                 int* scaleIndex, int* idx, int len, int stateFirst)
{
    float tmpBuf[kOrder + 2 * kStateLen] = {};
    float outBuf[kOrder + 2 * kStateLen] = {};
    float* tmp = tmpBuf + kOrder;
    float* fout = outBuf + kOrder;
    // The samples go through the all-pass filter in forward order. ConstructState applies the same
    // filter to the reversed samples, which undoes the phase change made here.
    std::memcpy(tmp, residual, len * sizeof(float));
    AllPassCircular(tmp, synthDenum, fout, len);
    // Adding the tail to the start completes the circular convolution.
    for (int k = 0; k < len; k++)
        fout[k] += fout[k + len];

    float maxVal = fout[0];
    for (int k = 1; k < len; k++)
        if (fout[k] * fout[k] > maxVal * maxVal)
            maxVal = fout[k];
    maxVal = std::fabs(maxVal);
    // The floor keeps the logarithm defined for a silent residual.
    if (maxVal < 10.0)
        maxVal = 10.0f;
    maxVal = static_cast<float>(std::log10(static_cast<double>(maxVal)));
    float dummy;
    ScalarQuantise(&dummy, scaleIndex, maxVal, kStateMaxLevels, 64);

    // The scale comes from the quantised peak, not the measured one, because the decoder knows
    // only the former.
    maxVal = kStateMaxLevels[*scaleIndex];
    float qmax = static_cast<float>(std::pow(10, maxVal));
    float scale = 4.5f / qmax;
    for (int k = 0; k < len; k++)
        fout[k] *= scale;
    QuantiseStateSamples(enc, fout, weightDenum, idx, len, stateFirst);
}

// The augmented vectors at lags 20..39 of the first section: the last lag
// samples repeated, cross-faded over the five samples before the repeat.
void SearchAugmented(int low, int high, int stage, int startIndex, const float* target, const float* buffer,
                     float* maxMeasure, int* bestIndex, float* gain, float* energy, float* invEnergy)
{
    // Starts with the energy of the unfaded samples for lag low, short of the oldest one. Each
    // turn of the loop adds one older sample, so the sum need not be rebuilt per lag.
    float nrj = 0.0f;
    const float* pp = buffer - low + 1;
    for (int j = 0; j < low - 5; j++, pp++)
        nrj += (*pp) * (*pp);
    const float* ppe = buffer - low;

    for (int icount = low; icount <= high; icount++) {
        // Lag 20 maps to startIndex itself, so callers pass the index of the first augmented
        // vector of their section.
        const int tmpIndex = startIndex + icount - 20;
        // The first of the five fade samples has weight 0 and is a plain copy, so it is counted
        // with the unfaded part. The loop below handles the other four, with weights 0.2 to 0.8.
        const int ilow = icount - 4;
        nrj = nrj + (*ppe) * (*ppe);
        ppe--;
        energy[tmpIndex] = nrj;

        float cross = 0.0f;
        pp = buffer - icount;
        for (int j = 0; j < ilow; j++)
            cross += target[j] * (*pp++);

        float alfa = 0.2f;
        const float* ppo = buffer - 4;
        const float* ppi = buffer - icount - 4;
        for (int j = ilow; j < icount; j++) {
            float weighted = (1.0f - alfa) * (*ppo) + alfa * (*ppi);
            ppo++;
            ppi++;
            energy[tmpIndex] += weighted * weighted;
            cross += target[j] * weighted;
            alfa += 0.2f;
        }
        // The rest of the vector starts again from the same lag.
        pp = buffer - icount;
        for (int j = icount; j < kSubLen; j++) {
            energy[tmpIndex] += (*pp) * (*pp);
            cross += target[j] * (*pp++);
        }

        if (energy[tmpIndex] > 0.0)
            invEnergy[tmpIndex] = static_cast<float>(1.0f / (energy[tmpIndex] + kEps));
        else
            invEnergy[tmpIndex] = 0.0f;
        float measure;
        if (stage == 0) {
            measure = -10000000.0f;
            if (cross > 0.0)
                measure = cross * cross * invEnergy[tmpIndex];
        } else {
            measure = cross * cross * invEnergy[tmpIndex];
        }
        float ftmp = cross * invEnergy[tmpIndex];
        if (measure > *maxMeasure && std::fabs(ftmp) < kMaxGain) {
            *bestIndex = tmpIndex;
            *maxMeasure = measure;
            *gain = ftmp;
        }
    }
}

// index is a lag from 20 to 39 and buffer points just past the end of the memory. The result must
// be the same vector that CodebookVector builds for the matching index, since the decoder uses
// that one.
void AugmentedVector(int index, const float* buffer, float* vec)
{
    const int ilow = index - 5;
    std::memcpy(vec, buffer - index, index * sizeof(float));
    float alfa = 0.0f;
    const float* ppo = buffer - 5;
    const float* ppi = buffer - index - 5;
    for (int j = ilow; j < index; j++) {
        vec[j] = (1.0f - alfa) * (*ppo) + alfa * (*ppi);
        ppo++;
        ppi++;
        alfa += 0.2f;
    }
    std::memcpy(vec + index, buffer - index, (kSubLen - index) * sizeof(float));
}

// Stage k of the search measures one candidate: returns whether it is the
// best so far.
inline void Consider(int stage, float cross, float inv, int index, float* maxMeasure, int* best, float* gain)
{
    // The measure, cross squared over energy, is how much of the target's energy the candidate can
    // remove. The first stage accepts only positive correlation, as its gain is coded without a
    // sign; later stages accept both signs. A candidate whose gain would reach kMaxGain is passed
    // over however good its measure.
    float measure;
    if (stage == 0) {
        measure = -10000000.0f;
        if (cross > 0.0)
            measure = cross * cross * inv;
    } else {
        measure = cross * cross * inv;
    }
    float ftmp = cross * inv;
    if (measure > *maxMeasure && std::fabs(ftmp) < kMaxGain) {
        *best = index;
        *maxMeasure = measure;
        *gain = ftmp;
    }
}

// A silent vector yields 0, which makes its gain and measure 0 instead of dividing by zero.
inline float InverseEnergy(float e)
{
    return e > 0.0 ? static_cast<float>(1.0f / (e + kEps)) : 0.0f;
}

// Three-stage search of the adaptive codebook in the perceptually weighted
// domain; index and gainIndex receive the stages' choices.
void SearchCodebook(const IlbcEncoderState& enc, int* index, int* gainIndex, const float* inTarget, const float* mem,
                    int lMem, int lTarget, const float* weightDenum, const float* weightState, int block)
{
    constexpr int kResRange = 34;
    float gains[kStages];
    float target[kSubLen];
    float buf[kCbMem + kSubLen + 2 * kOrder];
    float invEnergy[2 * 128], energy[2 * 128];
    float cbVectors[kCbMem];
    float cvec[kSubLen] = {};
    float augVec[kSubLen];

    int baseSize = lMem - lTarget + 1;
    if (lTarget == kSubLen)
        baseSize = lMem - lTarget + 1 + lTarget / 2;

    // Weighting state, memory and target are laid end to end and filtered in one run, so the
    // target includes the ringing of the weighted memory before it. The search sees this weighted
    // copy, while the caller's mem stays unweighted for ConstructExcitation.
    std::memcpy(buf, weightState, kOrder * sizeof(float));
    std::memcpy(buf + kOrder, mem, lMem * sizeof(float));
    std::memcpy(buf + kOrder + lMem, inTarget, lTarget * sizeof(float));
    AllPole(buf + kOrder, weightDenum, lMem + lTarget, kOrder);
    std::memcpy(target, buf + kOrder + lMem, lTarget * sizeof(float));

    // This is the target's energy before any stage has taken its share; the energy matching at the
    // end needs it.
    float tene = 0.0f;
    for (int i = 0; i < lTarget; i++)
        tene += target[i] * target[i];

    FilterCodebookMemory(cbVectors, buf + kOrder, lMem);
    const float* bufMem = buf + kOrder;

    for (int stage = 0; stage < kStages; stage++) {
        // Energies are computed in the first stage only, for its own range, so the range of a
        // later stage must not be wider.
        const int range = kSearchRange[block][stage];
        // If no candidate qualifies, index 0 with gain 0 stands.
        float maxMeasure = -10000000.0f;
        float gain = 0.0f;
        int best = 0;

        // First section: the memory itself, energies updated recursively.
        float cross = 0.0f;
        // Index 0 is the newest lTarget samples of the memory.
        const float* pp = bufMem + lMem - lTarget;
        for (int j = 0; j < lTarget; j++)
            cross += target[j] * (*pp++);
        const float* ppi = nullptr;
        const float* ppo = nullptr;
        float* ppe = nullptr;
        if (stage == 0) {
            ppe = energy;
            ppi = bufMem + lMem - lTarget - 1;
            ppo = bufMem + lMem - 1;
            *ppe = 0.0f;
            pp = bufMem + lMem - lTarget;
            for (int j = 0; j < lTarget; j++, pp++)
                *ppe += (*pp) * (*pp);
            invEnergy[0] = InverseEnergy(*ppe);
            ppe++;
        }
        Consider(stage, cross, invEnergy[0], 0, &maxMeasure, &best, &gain);

        for (int icount = 1; icount < range; icount++) {
            cross = 0.0f;
            pp = bufMem + lMem - lTarget - icount;
            for (int j = 0; j < lTarget; j++)
                cross += target[j] * (*pp++);
            // Moving one sample back brings in one older sample and drops the newest, so the
            // energy follows from the previous one. Later stages reuse the result, because only
            // the target changes between stages.
            if (stage == 0) {
                *ppe++ = energy[icount - 1] + (*ppi) * (*ppi) - (*ppo) * (*ppo);
                ppo--;
                ppi--;
                invEnergy[icount] = InverseEnergy(energy[icount]);
            }
            Consider(stage, cross, invEnergy[icount], icount, &maxMeasure, &best, &gain);
        }

        if (lTarget == kSubLen)
            SearchAugmented(20, 39, stage, baseSize - lTarget / 2, target, bufMem + lMem, &maxMeasure, &best, &gain,
                            energy, invEnergy);

        // The filtered section is searched only around the best lag so far.
        const int baseIndex = best;
        int sIndAug = 0, eIndAug = 0;
        // The window holds 34 candidates centred on the best index. Whatever falls off one end of
        // the section is made up elsewhere, so the count stays at 34 unless the range itself is
        // smaller.
        int sInd = baseIndex - kResRange / 2;
        int eInd = sInd + kResRange;
        if (lTarget == kSubLen) {
            if (sInd < 0) {
                // Below zero the window wraps to the longest augmented lags: a best index of 5
                // gives sInd = -12, so lags 28..39 (12 vectors) are searched with filtered
                // positions 0..21 (22 vectors).
                sIndAug = 40 + sInd;
                eIndAug = 39;
                sInd = 0;
            } else if (baseIndex < baseSize - 20) {
                if (eInd > range) {
                    sInd -= eInd - range;
                    eInd = range;
                }
            } else {
                if (sInd < baseSize - 20) {
                    // The best is an augmented vector near the start of its group, so all 20
                    // augmented lags are searched, and the other 14 candidates come from the start
                    // of the filtered section.
                    sIndAug = 20;
                    sInd = 0;
                    eInd = 0;
                    eIndAug = 19 + kResRange;
                    if (eIndAug > 39) {
                        eInd = eIndAug - 39;
                        eIndAug = 39;
                    }
                } else {
                    // The window starts inside the augmented group. With baseSize 128 and best
                    // index 127, sInd is 110 and the lags are 22..39, which is 18 vectors; the
                    // remaining 16 are filtered positions 0..15.
                    sIndAug = 20 + sInd - (baseSize - 20);
                    eIndAug = 39;
                    sInd = 0;
                    eInd = kResRange - (eIndAug - sIndAug + 1);
                }
            }
        } else {
            // Short targets have no augmented vectors, so the window is slid back inside the range
            // instead of wrapping.
            if (sInd < 0) {
                eInd -= sInd;
                sInd = 0;
            }
            if (eInd > range) {
                sInd -= eInd - range;
                eInd = range;
            }
        }

        // counter keeps the position within the section, while sInd and eInd become full codebook
        // indexes.
        int counter = sInd;
        sInd += baseSize;
        eInd += baseSize;
        // Energies are filled for the whole range, not just the window, since later stages may
        // centre their window elsewhere.
        if (stage == 0) {
            ppe = energy + baseSize;
            *ppe = 0.0f;
            pp = cbVectors + lMem - lTarget;
            for (int j = 0; j < lTarget; j++, pp++)
                *ppe += (*pp) * (*pp);
            ppi = cbVectors + lMem - 1 - lTarget;
            ppo = cbVectors + lMem - 1;
            for (int j = 0; j < range - 1; j++) {
                *(ppe + 1) = *ppe + (*ppi) * (*ppi) - (*ppo) * (*ppo);
                ppo--;
                ppi--;
                ppe++;
            }
        }
        for (int icount = sInd; icount < eInd; icount++) {
            cross = 0.0f;
            pp = cbVectors + lMem - (counter++) - lTarget;
            for (int j = 0; j < lTarget; j++)
                cross += target[j] * (*pp++);
            invEnergy[icount] = InverseEnergy(energy[icount]);
            Consider(stage, cross, invEnergy[icount], icount, &maxMeasure, &best, &gain);
        }
        // sIndAug is 0 unless the window reached the augmented lags. These vectors take the last
        // 20 indexes of the filtered section.
        if (lTarget == kSubLen && sIndAug != 0)
            SearchAugmented(sIndAug, eIndAug, stage, 2 * baseSize - 20, target, cbVectors + lMem, &maxMeasure, &best,
                            &gain, energy, invEnergy);

        index[stage] = best;
        if (stage == 0) {
            if (gain < 0.0)
                gain = 0.0f;
            if (gain > kMaxGain)
                gain = static_cast<float>(kMaxGain);
            // The quantised gain replaces the ideal one, so the next stage works on the error the
            // decoder will really have.
            gain = GainQuantise(gain, 1.0f, 32, &gainIndex[stage]);
        } else {
            // The previous quantised gain sets the scale, just as in ConstructExcitation.
            gain = GainQuantise(gain, std::fabs(gains[stage - 1]), stage == 1 ? 16 : 8, &gainIndex[stage]);
        }

        // The chosen vector, to take off the target.
        const float* vec;
        // For the short target that completes the start state, an index is either plain or
        // filtered, so it maps straight to a position in the memory.
        if (lTarget == kStateLen - enc.geo.stateShortLen) {
            if (best < baseSize)
                vec = bufMem + lMem - lTarget - best;
            else
                vec = cbVectors + lMem - lTarget - best + baseSize;
        } else if (best < baseSize) {
            if (best < baseSize - 20) {
                vec = bufMem + lMem - lTarget - best;
            } else {
                // Indexes baseSize - 20 to baseSize - 1 turn into lags 20 to 39.
                AugmentedVector(best - baseSize + 40, bufMem + lMem, augVec);
                vec = augVec;
            }
        } else {
            const int position = best - baseSize;
            if (position < baseSize - 20) {
                vec = cbVectors + lMem - lTarget - best + baseSize;
            } else {
                // The last 20 indexes, from 2 * baseSize - 20, turn into lags 20 to 39 again.
                AugmentedVector(best - 2 * baseSize + 40, cbVectors + lMem, augVec);
                vec = augVec;
            }
        }
        // cvec gathers the weighted excitation chosen so far, and the target keeps what is still
        // unexplained for the next stage.
        for (int j = 0; j < lTarget; j++) {
            cvec[j] += gain * vec[j];
            target[j] -= gain * vec[j];
        }
        gains[stage] = gain;
    }

    // Energy matching: the largest first-stage gain whose total excitation
    // energy stays below the target's.
    float cene = 0.0f;
    for (int i = 0; i < lTarget; i++)
        cene += cvec[i] * cvec[i];
    // A new first gain g rescales the later stages as well, so the total energy becomes cene * (g
    // / gains[0])^2, apart from the 0.1 floor in the gain scale. With cene 4, tene 9 and gains[0]
    // 0.5, g must stay below 0.75. The second test stops the climb once the level already held
    // reaches twice the original gain.
    int j = gainIndex[0];
    for (int i = gainIndex[0]; i < 32; i++) {
        float ftmp = cene * kGain5[i] * kGain5[i];
        if (ftmp < tene * gains[0] * gains[0] && kGain5[j] < 2.0 * gains[0])
            j = i;
    }
    gainIndex[0] = j;
}

} // namespace

int ilbc_encoder_init(IlbcEncoderState* enc, int mode)
{
    *enc = IlbcEncoderState{};
    SetGeometry(enc->geo, mode);
    // Both LSF histories start from the mean set, so the first block interpolates from a plausible
    // spectrum. The returned size is what the caller's frame buffer must hold.
    std::memcpy(enc->lsfOld, kLsfMean, sizeof enc->lsfOld);
    std::memcpy(enc->lsfDeqOld, kLsfMean, sizeof enc->lsfDeqOld);
    return enc->geo.frameBytes;
}

void ilbc_encode_frame(uint8_t* frame, const float* block, IlbcEncoderState* enc)
{
    const ModeGeometry& geo = enc->geo;
    constexpr int len = kOrder + 1;
    float data[kMaxBlock];
    float residual[kMaxBlock];
    float decResidual[kMaxBlock];
    float reverseResidual[kMaxBlock];
    float reverseDec[kMaxBlock];
    float synth[len * kMaxSub];
    float weight[len * kMaxSub];
    float mem[kCbMem];
    float weightState[kOrder];
    FrameParams p = {};

    HighPass(block, geo.blockLen, data, enc->highPassMem, kHpInZero, kHpInPole);

    float lsf[kOrder * kMaxLpcSets];
    float lsfDeq[kOrder * kMaxLpcSets];
    Analyse(*enc, lsf, data);
    QuantiseLsf(lsfDeq, p.lsf, lsf, geo.lpcSets);
    // Runs on the quantised LSFs before any filter is built from them; the decoder has to apply
    // the same correction.
    CheckLsf(lsfDeq, geo.lpcSets);
    InterpolateEncoderLsf(*enc, synth, weight, lsf, lsfDeq);

    // The residual comes from the quantised filters, so it is what the decoder's synthesis filters
    // must be fed.
    for (int n = 0; n < geo.subBlocks; n++)
        Analysis(data + n * kSubLen, synth + n * len, kSubLen, residual + n * kSubLen, enc->analysisMem);

    const int start = ClassifyFrame(*enc, residual);
    const int shortLen = geo.stateShortLen;
    // The samples of the pair left over for the codebook: 80 - 58 = 22 or 80 - 57 = 23.
    const int diff = kStateLen - shortLen;

    // The scalar part of the state sits at the start or the end of the pair,
    // whichever has more energy.
    float en1 = 0.0f, en2 = 0.0f;
    int at = (start - 1) * kSubLen;
    for (int i = 0; i < shortLen; i++)
        en1 += residual[at + i] * residual[at + i];
    at = (start - 1) * kSubLen + diff;
    for (int i = 0; i < shortLen; i++)
        en2 += residual[at + i] * residual[at + i];
    int stateStart;
    // Equal energies choose the end of the pair. With start = 2 in the shorter mode the pair
    // covers samples 40..119, and the state then begins at 40 + 23 = 63.
    if (en1 > en2) {
        p.stateFirst = 1;
        stateStart = (start - 1) * kSubLen;
    } else {
        p.stateFirst = 0;
        stateStart = (start - 1) * kSubLen + diff;
    }
    p.start = start;

    const float* stateSynth = synth + (start - 1) * len;
    // The state is searched and rebuilt at once, because everything coded after it is predicted
    // from the rebuilt samples.
    SearchState(*enc, residual + stateStart, stateSynth, weight + (start - 1) * len, &p.scale, p.state, shortLen,
                p.stateFirst);
    ConstructState(p.scale, p.state, stateSynth, decResidual + stateStart, shortLen);

    if (p.stateFirst) {
        // The rebuilt state sits at the end of an otherwise zero memory, so excitation from
        // earlier blocks plays no part. The leftover samples lie in the pair's second sub-block,
        // which explains the weight offset.
        std::memset(mem, 0, (kCbMem - shortLen) * sizeof(float));
        std::memcpy(mem + kCbMem - shortLen, decResidual + stateStart, shortLen * sizeof(float));
        std::memset(weightState, 0, sizeof weightState);
        SearchCodebook(*enc, p.extraIndex, p.extraGain, residual + stateStart + shortLen, mem + kCbMem - kStateCbMem,
                       kStateCbMem, diff, weight + start * len, weightState, 0);
        ConstructExcitation(decResidual + stateStart + shortLen, p.extraIndex, p.extraGain, mem + kCbMem - kStateCbMem,
                            kStateCbMem, diff);
    } else {
        // The leftover samples precede the state, so target and memory are both reversed in time
        // and the search still predicts forward. k = 0 is the sample just before the state.
        for (int k = 0; k < diff; k++)
            reverseResidual[k] = residual[(start + 1) * kSubLen - 1 - (k + shortLen)];
        // The first state sample ends up last in the memory, next to the reversed target.
        for (int k = 0; k < shortLen; k++)
            mem[kCbMem - 1 - k] = decResidual[stateStart + k];
        std::memset(mem, 0, (kCbMem - shortLen) * sizeof(float));
        std::memset(weightState, 0, sizeof weightState);
        SearchCodebook(*enc, p.extraIndex, p.extraGain, reverseResidual, mem + kCbMem - kStateCbMem, kStateCbMem, diff,
                       weight + (start - 1) * len, weightState, 0);
        ConstructExcitation(reverseDec, p.extraIndex, p.extraGain, mem + kCbMem - kStateCbMem, kStateCbMem, diff);
        // Turns the rebuilt samples back into normal time order.
        for (int k = 0; k < diff; k++)
            decResidual[stateStart - 1 - k] = reverseDec[k];
    }

    // sub counts on through both directions, so the forward sub-blocks take the first parameter
    // slots and the backward ones the rest. Together they fill codedSubBlocks slots: 2 + 2 for
    // start = 3 in the longer mode.
    int sub = 0;
    const int forward = geo.subBlocks - start - 1;
    if (forward > 0) {
        // Both sub-blocks of the pair are rebuilt by now and seed the memory.
        std::memset(mem, 0, (kCbMem - kStateLen) * sizeof(float));
        std::memcpy(mem + kCbMem - kStateLen, decResidual + (start - 1) * kSubLen, kStateLen * sizeof(float));
        std::memset(weightState, 0, sizeof weightState);
        for (int f = 0; f < forward; f++) {
            const int pos = (start + 1 + f) * kSubLen;
            // Row 0 of the search ranges belongs to the state's leftover samples, so coded
            // sub-blocks start at row 1.
            SearchCodebook(*enc, p.index + sub * kStages, p.gain + sub * kStages, residual + pos,
                           mem + kCbMem - kSubCbMem[sub], kSubCbMem[sub], kSubLen, weight + (start + 1 + f) * len,
                           weightState, sub + 1);
            ConstructExcitation(decResidual + pos, p.index + sub * kStages, p.gain + sub * kStages,
                                mem + kCbMem - kSubCbMem[sub], kSubCbMem[sub], kSubLen);
            // Drops the oldest sub-block and appends the one just rebuilt, which the next search
            // can then draw on.
            std::memmove(mem, mem + kSubLen, (kCbMem - kSubLen) * sizeof(float));
            std::memcpy(mem + kCbMem - kSubLen, decResidual + pos, kSubLen * sizeof(float));
            std::memset(weightState, 0, sizeof weightState);
            sub++;
        }
    }

    const int backward = start - 1;
    // Must follow the forward pass, because its memory also takes in the sub-blocks rebuilt there.
    if (backward > 0) {
        for (int n = 0; n < backward; n++) {
            for (int k = 0; k < kSubLen; k++) {
                reverseResidual[n * kSubLen + k] = residual[(start - 1) * kSubLen - 1 - n * kSubLen - k];
                reverseDec[n * kSubLen + k] = decResidual[(start - 1) * kSubLen - 1 - n * kSubLen - k];
            }
        }
        // Counts the samples from the start of the pair to the end of the block. With start = 2
        // this is 120 in the shorter mode and 200 in the longer one, cut to what the memory holds.
        int got = kSubLen * (geo.subBlocks + 1 - start);
        if (got > kCbMem)
            got = kCbMem;
        // Reversed so that the sample right after the gap to be filled is the newest in the
        // memory.
        for (int k = 0; k < got; k++)
            mem[kCbMem - 1 - k] = decResidual[(start - 1) * kSubLen + k];
        std::memset(mem, 0, (kCbMem - got) * sizeof(float));
        std::memset(weightState, 0, sizeof weightState);
        for (int b = 0; b < backward; b++) {
            // Sub-blocks are taken from the pair outwards, so the weighting filters are stepped
            // back from start - 2 to 0.
            SearchCodebook(*enc, p.index + sub * kStages, p.gain + sub * kStages, reverseResidual + b * kSubLen,
                           mem + kCbMem - kSubCbMem[sub], kSubCbMem[sub], kSubLen, weight + (start - 2 - b) * len,
                           weightState, sub + 1);
            ConstructExcitation(reverseDec + b * kSubLen, p.index + sub * kStages, p.gain + sub * kStages,
                                mem + kCbMem - kSubCbMem[sub], kSubCbMem[sub], kSubLen);
            std::memmove(mem, mem + kSubLen, (kCbMem - kSubLen) * sizeof(float));
            std::memcpy(mem + kCbMem - kSubLen, reverseDec + b * kSubLen, kSubLen * sizeof(float));
            std::memset(weightState, 0, sizeof weightState);
            sub++;
        }
    }

    // Has to wait until the excitation is built, as ConstructExcitation needs the full indexes.
    // Only the first coded sub-block is remapped.
    IndexToCoded(p.index);
    PackFrame(frame, p, geo);
}

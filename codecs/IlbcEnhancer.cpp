/*
 * Reduces roughness in decoded speech by pulling each block towards the pitch cycles around it.
 * EnhanceBlock slides new samples into the history in the decoder state, estimates a pitch period
 * per new block on a half-rate copy, and repairs the join when the previous block was concealed.
 * For each output block, GatherSegments then walks the periods outwards, with Refine aligning each
 * neighbour, and Smooth mixes the result. The buffer and periods persist between calls, so blocks
 * must arrive in order, and both must be up to date before any segment is gathered.
 */
#include "codecs/IlbcEnhancer.h"

#include <cmath>
#include <cstring>

#include "codecs/IlbcDsp.h"
#include "codecs/IlbcTables.h"

namespace ilbc {

namespace {

constexpr int kHalfBlock = 40;
constexpr int kHl = 3;                 // periods used on each side of the block
// The refiner tries this many whole samples either side of its estimate, so at most 2 * 2 + 1 = 5
// positions.
constexpr int kSlop = 2;
constexpr int kOverhang = 2;
constexpr int kUps = 4;                // upsampling factor of the refiner
constexpr int kFl = 3;                 // half length of the upsampling filter
// A block plus a margin at each end, so the interpolation filter yields exactly kEnhBlock full
// outputs.
constexpr int kVectLen = kEnhBlock + 2 * kFl;
constexpr int kBlocks = 3;
constexpr int kBlocksExtra = 5;
constexpr float kAlpha0 = 0.05f;
constexpr int kDownOrder = 7;
// Half the span of the 7-tap filter, (7 - 1) / 2, so output n is centred on input 2n.
constexpr int kDownDelay = 3;

// Slides seq2 along seq1 without running off either end, giving dim1 - dim2 + 1 values. Refine
// uses it both to score positions and, with filter taps as seq2, to interpolate.
void Correlate(float* corr, const float* seq1, int dim1, const float* seq2, int dim2)
{
    for (int i = 0; i <= dim1 - dim2; i++) {
        float sum = 0.0f;
        for (int j = 0; j < dim2; j++)
            sum += seq1[i + j] * seq2[j];
        corr[i] = sum;
    }
}

// Writes kUps values per input sample, dim * kUps in total. The three loops cover the start,
// middle and end of the sequence; taps that fall outside it are skipped, which treats those
// samples as zero.
void Upsample(float* out, const float* seq, int dim, int hfl)
{
    const float* phase[kUps];
    int filterLen = 2 * hfl + 1;
    if (filterLen > dim) {
        // A short sequence uses the middle taps only.
        int hfl2 = dim / 2;
        // With dim 5 and hfl 3, the 7 taps do not fit: hfl2 becomes 2, each phase starts one tap
        // in, and 5 taps remain. The row stride must still be the full filterLen, so the pointers
        // are set before it shrinks.
        for (int j = 0; j < kUps; j++)
            phase[j] = kPolyphase + j * filterLen + hfl - hfl2;
        hfl = hfl2;
        filterLen = 2 * hfl + 1;
    } else {
        for (int j = 0; j < kUps; j++)
            phase[j] = kPolyphase + j * filterLen;
    }
    float* pu = out;
    for (int i = hfl; i < filterLen; i++) {
        for (int j = 0; j < kUps; j++) {
            float sum = 0.0f;
            const float* pp = phase[j];
            const float* ps = seq + i;
            for (int k = 0; k <= i; k++)
                sum += *ps-- * *pp++;
            *pu++ = sum;
        }
    }
    for (int i = filterLen; i < dim; i++) {
        for (int j = 0; j < kUps; j++) {
            float sum = 0.0f;
            const float* pp = phase[j];
            const float* ps = seq + i;
            for (int k = 0; k < filterLen; k++)
                sum += *ps-- * *pp++;
            *pu++ = sum;
        }
    }
    for (int q = 1; q <= hfl; q++) {
        for (int j = 0; j < kUps; j++) {
            float sum = 0.0f;
            const float* pp = phase[j] + q;
            const float* ps = seq + dim - 1;
            for (int k = 0; k < filterLen - q; k++)
                sum += *ps-- * *pp++;
            *pu++ = sum;
        }
    }
}

// Squared distance avoids a sign test. The strict comparison keeps the lower index on a tie, and
// array needs at least one entry.
int Nearest(const float* array, float value, int len)
{
    float crit = array[0] - value;
    float best = crit * crit;
    int index = 0;
    for (int i = 1; i < len; i++) {
        crit = array[i] - value;
        crit = crit * crit;
        if (crit < best) {
            best = crit;
            index = i;
        }
    }
    return index;
}

// Finds the segment near estPos that best matches the centre block, to a
// quarter sample, and writes it, interpolated, into seg.
void Refine(float* seg, float* updStartPos, const float* idata, int idatal, int centreStart, float estPos,
            float* corr)
{
    // The cast truncates, so an estimate of 100.0 gives 99 and a search from 97 to 101.
    int rounded = static_cast<int>(estPos - 0.5);
    int searchStart = rounded - kSlop;
    if (searchStart < 0)
        searchStart = 0;
    // The upper clamp keeps the last candidate segment wholly inside idata, since Correlate does
    // no bounds checks.
    int searchEnd = rounded + kSlop;
    if (searchEnd + kEnhBlock >= idatal)
        searchEnd = idatal - kEnhBlock - 1;
    const int corrDim = searchEnd - searchStart + 1;

    float corrUps[kEnhCorrDim * kUps];
    Correlate(corr, idata + searchStart, corrDim + kEnhBlock - 1, idata + centreStart, kEnhBlock);
    Upsample(corrUps, corr, corrDim, kFl);
    // Peak index in quarter samples; the earliest wins a tie. With searchStart 97 and tloc 9, the
    // reported position is 97 + 2.25 + 1 = 100.25.
    int tloc = 0;
    float maxv = corrUps[0];
    for (int i = 1; i < kUps * corrDim; i++) {
        if (corrUps[i] > maxv) {
            tloc = i;
            maxv = corrUps[i];
        }
    }
    *updStartPos = static_cast<float>(searchStart) + static_cast<float>(tloc) / static_cast<float>(kUps) + 1.0f;
    // Rounds the peak up to a whole sample, leaving a backward fraction for the filter. For tloc
    // 9, tloc2 becomes 3 and fraction 3 * 4 - 9 = 3, which selects the fourth row of kPolyphase.
    int tloc2 = tloc / kUps;
    if (tloc > tloc2 * kUps)
        tloc2++;
    const int st = searchStart + tloc2 - kFl;

    float vect[kVectLen];
    // The filter margin can reach past either end of idata even when the segment itself does not;
    // those samples are taken as zero.
    if (st < 0) {
        std::memset(vect, 0, -st * sizeof(float));
        std::memcpy(vect - st, idata, (kVectLen + st) * sizeof(float));
    } else {
        int en = st + kVectLen;
        if (en > idatal) {
            std::memcpy(vect, idata + st, (kVectLen - (en - idatal)) * sizeof(float));
            std::memset(vect + kVectLen - (en - idatal), 0, (en - idatal) * sizeof(float));
        } else {
            std::memcpy(vect, idata + st, kVectLen * sizeof(float));
        }
    }
    const int fraction = tloc2 * kUps - tloc;
    Correlate(seg, vect, kVectLen, kPolyphase + (2 * kFl + 1) * fraction, 2 * kFl + 1);
}

// The pitch-synchronous sequence around the centre block: kHl periods before
// and after it, each aligned with the centre block.
void GatherSegments(float* sseq, const float* idata, int idatal, int centreStart, const float* period, float* corr)
{
    float blockStart[2 * kHl + 1];
    int lagBlock[2 * kHl + 1];
    float plocs2[kEnhBlocksTotal];
    const int centreEnd = centreStart + kEnhBlock - 1;

    lagBlock[kHl] = Nearest(kEnhBlockCentres, 0.5f * (centreStart + centreEnd), kEnhBlocksTotal);
    blockStart[kHl] = static_cast<float>(centreStart);
    std::memcpy(sseq + kEnhBlock * kHl, idata + centreStart, kEnhBlock * sizeof(float));

    // Walks backwards one period at a time. Refine overwrites blockStart[q], so the next step
    // starts from the aligned position and errors do not build up. A segment too near the start
    // becomes zeros and keeps its unrefined position.
    for (int q = kHl - 1; q >= 0; q--) {
        blockStart[q] = blockStart[q + 1] - period[lagBlock[q + 1]];
        lagBlock[q] = Nearest(kEnhBlockCentres, blockStart[q] + kHalfBlock - period[lagBlock[q + 1]], kEnhBlocksTotal);
        if (blockStart[q] - kOverhang >= 0)
            Refine(sseq + q * kEnhBlock, blockStart + q, idata, idatal, centreStart, blockStart[q], corr);
        else
            std::memset(sseq + q * kEnhBlock, 0, kEnhBlock * sizeof(float));
    }

    // Going forwards, the period that matters belongs to the block being stepped into, so each
    // centre is moved back by its own period before matching. A block centred at 280 with period
    // 50 is listed at 230; a segment starting at 190 has its centre there, picks it, and moves to
    // 240.
    for (int i = 0; i < kEnhBlocksTotal; i++)
        plocs2[i] = kEnhBlockCentres[i] - period[i];
    for (int q = kHl + 1; q <= 2 * kHl; q++) {
        lagBlock[q] = Nearest(plocs2, blockStart[q - 1] + kHalfBlock, kEnhBlocksTotal);
        blockStart[q] = blockStart[q - 1] + period[lagBlock[q]];
        if (blockStart[q] + kEnhBlock + kOverhang < idatal)
            Refine(sseq + kEnhBlock * q, blockStart + q, idata, idatal, centreStart, blockStart[q], corr);
        else
            std::memset(sseq + q * kEnhBlock, 0, kEnhBlock * sizeof(float));
    }
}

// Smooths the centre block towards the weighted shape of its neighbours,
// keeping the change within the energy constraint alpha0.
void Smooth(float* odata, const float* sseq, float alpha0)
{
    float wt[2 * kHl + 1];
    float surround[kEnhBlock];
    // Raised-cosine weights: about 0.15, 0.5 and 0.85 approaching the centre, mirrored after it.
    // The centre's own weight is cleared below because surround must hold the neighbours only.
    for (int i = 1; i <= 2 * kHl + 1; i++)
        wt[i - 1] = 0.5f * (1 - static_cast<float>(std::cos(
                                    static_cast<double>(2 * static_cast<float>(kPi) * i / (2 * kHl + 2)))));
    wt[kHl] = 0.0f;
    for (int i = 0; i < kEnhBlock; i++)
        surround[i] = sseq[i] * wt[0];
    for (int k = 1; k < kHl; k++)
        for (int i = 0; i < kEnhBlock; i++)
            surround[i] += sseq[k * kEnhBlock + i] * wt[k];
    for (int k = kHl + 1; k <= 2 * kHl; k++)
        for (int i = 0; i < kEnhBlock; i++)
            surround[i] += sseq[k * kEnhBlock + i] * wt[k];

    float w00 = 0.0f, w10 = 0.0f, w11 = 0.0f;
    const float* centre = sseq + kHl * kEnhBlock;
    for (int i = 0; i < kEnhBlock; i++) {
        w00 += centre[i] * centre[i];
        w11 += surround[i] * surround[i];
        w10 += surround[i] * centre[i];
    }
    // Keeps the divisions finite when all the neighbours are silent or were zeroed.
    if (std::fabs(w11) < 1.0)
        w11 = 1.0f;
    // Scales surround to the energy of the centre block. If the result is already within the
    // allowed error it is the output as it stands; a silent centre gives c = 0 and hence silence.
    const float c = static_cast<float>(std::sqrt(w00 / w11));

    float errs = 0.0f;
    for (int i = 0; i < kEnhBlock; i++) {
        odata[i] = c * surround[i];
        float err = centre[i] - odata[i];
        errs += err * err;
    }
    if (errs > alpha0 * w00) {
        if (w00 < 1)
            w00 = 1.0f;
        // Measures how far surround departs from a scaled copy of the centre. Near zero, the
        // division for a would blow up, so the centre is passed through instead.
        float denom = (w11 * w00 - w10 * w10) / (w00 * w00);
        float a, b;
        if (denom > 0.0001) {
            // Solves for the mix whose squared error is exactly alpha0 * w00 while the energy
            // stays w00, provided neither energy was raised to its floor of 1. With alpha0 0.05, a
            // is sqrt(0.049375 / denom) and b is 0.975 - a * w10 / w00.
            a = static_cast<float>(std::sqrt((alpha0 - alpha0 * alpha0 / 4) / denom));
            b = -alpha0 / 2 - a * w10 / w00;
            b = b + 1;
        } else {
            // Cycles that hardly differ need no smoothing.
            a = 0.0f;
            b = 1.0f;
        }
        for (int i = 0; i < kEnhBlock; i++)
            odata[i] = a * surround[i] + b * centre[i];
    }
}

// Low-pass and decimate by two, with zeros as the future after the end.
void DownSample(const float* in, int lengthIn, const float* state, float* out)
{
    float* po = out;
    for (int i = kDownDelay; i < lengthIn; i += 2) {
        const float* pc = kDownFilter;
        const float* pi = in + i;
        const float* ps = state + kDownOrder - 2;
        float o = 0.0f;
        // The first outputs need samples from before in. At i = 3, four taps use in[3] to in[0]
        // and the other three use state[5] to state[3], so state must hold the six samples
        // directly preceding in.
        int stop = i < kDownOrder ? i + 1 : kDownOrder;
        for (int j = 0; j < stop; j++)
            o += *pc++ * *pi--;
        for (int j = i + 1; j < kDownOrder; j++)
            o += *pc++ * *ps--;
        *po++ = o;
    }
    // Runs once. For an even lengthIn it adds the last of lengthIn / 2 outputs, where the first
    // two taps lie beyond the end and are dropped.
    for (int i = lengthIn + 2; i < lengthIn + kDownDelay; i += 2) {
        const float* pc = kDownFilter + (i - lengthIn);
        const float* pi = in + lengthIn - 1;
        float o = 0.0f;
        for (int j = 0; j < kDownOrder - (i - lengthIn); j++)
            o += *pc++ * *pi--;
        *po++ = o;
    }
}

} // namespace

// Scores a lag by squared correlation over regressor energy, so loud stretches gain no advantage.
// Negative correlation scores 0, as squaring would hide its sign; a silent regressor also returns
// 0 before the division.
float EnhCorrelation(const float* target, const float* regressor, int len)
{
    float cross = 0.0f, energy = 0.0f;
    for (int i = 0; i < len; i++) {
        cross += target[i] * regressor[i];
        energy += regressor[i] * regressor[i];
    }
    if (cross > 0.0)
        return cross * cross / energy;
    return 0.0f;
}

// Tries lags from first up to but not including end, so end - 1 samples must be readable before
// target. Ties go to the shorter lag, and first is returned when nothing correlates positively.
int BestPastLag(const float* target, int first, int end, int len)
{
    int lag = first;
    float maxcc = EnhCorrelation(target, target - first, len);
    for (int ilag = first + 1; ilag < end; ilag++) {
        float cc = EnhCorrelation(target, target - ilag, len);
        if (cc > maxcc) {
            maxcc = cc;
            lag = ilag;
        }
    }
    return lag;
}

// Returns the full-rate lag of the newest block, or the refined join lag after a concealed block.
// The samples written to out trail the newest input, leaving later samples for the forward
// segments.
int EnhanceBlock(IlbcDecoderState& dec, float* out, const float* in)
{
    const int blockLen = dec.geo.blockLen;
    float* buf = dec.enhBuffer;
    float* period = dec.enhPeriod;
    constexpr int kInLen = kBlocks * kEnhBlock + 120;
    float lpState[6];
    float downsampled[kInLen / 2];

    std::memmove(buf, buf + blockLen, (kEnhBufLen - blockLen) * sizeof(float));
    std::memcpy(buf + kEnhBufLen - blockLen, in, blockLen * sizeof(float));

    const int plcBlockLen = dec.geo.mode == 30 ? kEnhBlock : 40;
    // The 20 ms mode works one block later in the buffer.
    const int offset = dec.geo.mode == 20 ? 1 : 0;
    // Periods move down by the number of blocks about to be estimated, three or two, so they stay
    // in step with the shifted samples.
    const int shift = 3 - offset;
    std::memmove(period, period + shift, (kEnhBlocksTotal - shift) * sizeof(float));

    // The six samples just before the DownSample input serve as its filter history. The input ends
    // at 8 * kEnhBlock in either mode.
    std::memcpy(lpState, buf + (kBlocksExtra + offset) * kEnhBlock - 126, 6 * sizeof(float));
    DownSample(buf + (kBlocksExtra + offset) * kEnhBlock - 120, kInLen - offset * kEnhBlock, lpState, downsampled);

    // Pitch of each new block, estimated at half the rate; the lag handed
    // back to the concealment is at the full rate.
    int lag = 0;
    for (int block = 0; block < kBlocks - offset; block++) {
        // The leading 60 half-rate samples are history for lags 10 to 59, which double to periods
        // of 20 to 118.
        lag = BestPastLag(downsampled + 60 + block * kHalfBlock, 10, 60, kHalfBlock);
        period[block + kBlocksExtra + offset] = static_cast<float>(lag) * 2;
    }
    int fullRateLag = lag * 2;

    if (dec.prevEnhConcealed == 1) {
        // The previous block was concealed: blend its look-ahead with a
        // backward prediction from this block.
        const int inLag = static_cast<int>(period[kBlocksExtra + offset]);
        // Tries the estimated period and one sample either side, comparing the start of in with
        // itself one period later. This reads in up to index inLag + plcBlockLen.
        lag = inLag - 1;
        float maxcc = EnhCorrelation(in, in + lag, plcBlockLen);
        for (int ilag = inLag; ilag <= inLag + 1; ilag++) {
            float cc = EnhCorrelation(in, in + ilag, plcBlockLen);
            if (cc > maxcc) {
                maxcc = cc;
                lag = ilag;
            }
        }
        period[kBlocksExtra + offset - 1] = static_cast<float>(lag);
        // This search ran on the full-rate signal: its lag is not doubled.
        fullRateLag = lag;

        float plcPred[kEnhBlock];
        // Fills the prediction from its end, each sample taken one period later in time. With lag
        // 30 and plcBlockLen 80, 30 samples come from in and the other 50 from the tail of the old
        // signal.
        const float* src = in + lag - 1;
        float* dst = plcPred + plcBlockLen - 1;
        int count = lag > plcBlockLen ? plcBlockLen : lag;
        for (int i = count; i > 0; i--)
            *dst-- = *src--;
        const float* old = buf + kEnhBufLen - 1 - blockLen;
        for (int i = plcBlockLen - 1 - lag; i >= 0; i--)
            *dst-- = *old--;

        float e2 = 0.0f, e1 = 0.0f;
        for (int i = 0; i < plcBlockLen; i++) {
            const float x = buf[kEnhBufLen - 1 - blockLen - i];
            e2 += x * x;
            e1 += plcPred[i] * plcPred[i];
        }
        e1 = static_cast<float>(std::sqrt(e1 / static_cast<float>(plcBlockLen)));
        e2 = static_cast<float>(std::sqrt(e2 / static_cast<float>(plcBlockLen)));
        // Caps the prediction at twice the old tail's level, then eases the gain back towards 1
        // over the last 10 samples, next to the new block. With e1 = 4 and e2 = 1 the gain is 0.5,
        // rising to 0.95 at the final sample.
        if (e1 > 2.0f * e2 && e1 > 0.0) {
            for (int i = 0; i < plcBlockLen - 10; i++)
                plcPred[i] *= 2.0f * e2 / e1;
            for (int i = plcBlockLen - 10; i < plcBlockLen; i++)
                plcPred[i] *= static_cast<float>(i - plcBlockLen + 10) * (1.0f - 2.0f * e2 / e1) / static_cast<float>(10) +
                              2.0f * e2 / e1;
        }
        // Cross-fades backwards from the join. With plcBlockLen 40, the newest old sample keeps
        // 1/41 of itself and the oldest 40/41, so the prediction dominates where it meets the new
        // block.
        float* p = buf + kEnhBufLen - 1 - blockLen;
        for (int i = 0; i < plcBlockLen; i++) {
            float w = static_cast<float>(i + 1) / static_cast<float>(plcBlockLen + 1);
            *p *= w;
            *p += (1.0f - w) * plcPred[plcBlockLen - 1 - i];
            p--;
        }
    }

    float sseq[(2 * kHl + 1) * kEnhBlock];
    const int blocks = dec.geo.mode == 20 ? 2 : 3;
    const int first = dec.geo.mode == 20 ? 5 * kEnhBlock + 40 : 4 * kEnhBlock;
    for (int b = 0; b < blocks; b++) {
        // Smoothed samples go to out and not back into buf, so later blocks and calls still match
        // against unsmoothed signal.
        GatherSegments(sseq, buf, kEnhBufLen, first + b * kEnhBlock, period, dec.refinerCorr);
        Smooth(out + b * kEnhBlock, sseq, kAlpha0);
    }
    return fullRateLag;
}

} // namespace ilbc

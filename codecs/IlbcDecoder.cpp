/*
 * Turns iLBC frames into speech samples, one block per call, on a state that ilbc_decoder_init
 * must set up first. A frame is unpacked into parameters, from which the filters and the residual
 * are rebuilt. The residual passes through Conceal, which remembers it, or invents one from what
 * it remembers when the frame is lost or cannot be decoded. It is then optionally enhanced, run
 * through the synthesis filters and high-pass filtered. Filters, residual, lag and filter memories
 * carry over to the next block, so frames must arrive in stream order with one state per stream.
 */
#include <cmath>
#include <cstring>

#include "codecs/IlbcCoder.h"
#include "codecs/IlbcDsp.h"
#include "codecs/IlbcEnhancer.h"
#include "codecs/IlbcTables.h"

using namespace ilbc;

namespace {

// Residual of a block from its parameters: the start state, its adaptive
// extension, then the sub-blocks after it and, time reversed, those before.
void DecodeResidual(const IlbcDecoderState& dec, float* residual, const FrameParams& p, const float* synth)
{
    const ModeGeometry& geo = dec.geo;
    const int shortLen = geo.stateShortLen;
    const int diff = kStateLen - shortLen;
    const int start = p.start;
    // start counts sub-blocks from 1. The scalar-coded part is either at the front of the
    // 80-sample start state or diff samples in: with 58 coded samples, start 2 and stateFirst 0,
    // it begins at 40 + 22 = 62.
    const int startPos = p.stateFirst == 1 ? (start - 1) * kSubLen : (start - 1) * kSubLen + diff;
    float reversed[kMaxBlock];
    float mem[kCbMem];

    ConstructState(p.scale, p.state, synth + (start - 1) * (kOrder + 1), residual + startPos, shortLen);

    if (p.stateFirst) {
        // The codebook memory is filled from its end, newest sample last, with zeros where there
        // is no history yet: 58 samples leave 89 zeros.
        std::memset(mem, 0, (kCbMem - shortLen) * sizeof(float));
        std::memcpy(mem + kCbMem - shortLen, residual + startPos, shortLen * sizeof(float));
        ConstructExcitation(residual + startPos + shortLen, p.extraIndex, p.extraGain, mem + kCbMem - kStateCbMem,
                            kStateCbMem, diff);
    } else {
        // Here the missing samples come before the coded part, so they are predicted backwards in
        // time. The memory takes the coded part reversed, and the result is written back from
        // startPos - 1 downwards.
        for (int k = 0; k < shortLen; k++)
            mem[kCbMem - 1 - k] = residual[startPos + k];
        std::memset(mem, 0, (kCbMem - shortLen) * sizeof(float));
        ConstructExcitation(reversed, p.extraIndex, p.extraGain, mem + kCbMem - kStateCbMem, kStateCbMem, diff);
        for (int k = 0; k < diff; k++)
            residual[startPos - 1 - k] = reversed[k];
    }

    // Runs on through both loops, because the indices and gains are stored with the later
    // sub-blocks first and the earlier ones after them.
    int sub = 0;
    // The start state fills sub-blocks start and start + 1. With six sub-blocks and start 2, three
    // remain after it and one before.
    const int forward = geo.subBlocks - start - 1;
    if (forward > 0) {
        std::memset(mem, 0, (kCbMem - kStateLen) * sizeof(float));
        std::memcpy(mem + kCbMem - kStateLen, residual + (start - 1) * kSubLen, kStateLen * sizeof(float));
        for (int f = 0; f < forward; f++) {
            float* out = residual + (start + 1 + f) * kSubLen;
            ConstructExcitation(out, p.index + sub * kStages, p.gain + sub * kStages, mem + kCbMem - kSubCbMem[sub],
                                kSubCbMem[sub], kSubLen);
            // Slides the history by one sub-block, so the one just built is the newest material
            // for the next.
            std::memmove(mem, mem + kSubLen, (kCbMem - kSubLen) * sizeof(float));
            std::memcpy(mem + kCbMem - kSubLen, out, kSubLen * sizeof(float));
            sub++;
        }
    }

    const int backward = start - 1;
    if (backward > 0) {
        // Everything decoded from the start state onward can serve as history: six sub-blocks with
        // start 3 offer 40 * 4 = 160 samples, cut to the 147 the memory holds.
        int got = kSubLen * (geo.subBlocks + 1 - start);
        if (got > kCbMem)
            got = kCbMem;
        for (int k = 0; k < got; k++)
            mem[kCbMem - 1 - k] = residual[(start - 1) * kSubLen + k];
        std::memset(mem, 0, (kCbMem - got) * sizeof(float));
        for (int b = 0; b < backward; b++) {
            float* out = reversed + b * kSubLen;
            ConstructExcitation(out, p.index + sub * kStages, p.gain + sub * kStages, mem + kCbMem - kSubCbMem[sub],
                                kSubCbMem[sub], kSubLen);
            std::memmove(mem, mem + kSubLen, (kCbMem - kSubLen) * sizeof(float));
            std::memcpy(mem + kCbMem - kSubLen, out, kSubLen * sizeof(float));
            sub++;
        }
        // Turns time forward again: reversed[0] lands directly before the start state.
        for (int i = 0; i < kSubLen * backward; i++)
            residual[kSubLen * backward - i - 1] = reversed[i];
    }
}

// Compares the last range samples of the buffer with those lag samples earlier. cc, the squared
// correlation over the lagged energy, ranks the lags; gc is the size of the matching gain; pm is
// the normalised correlation that Conceal uses as its measure of periodicity.
void PitchCorrelation(float* cc, float* gc, float* pm, const float* buffer, int lag, int bLen, int range)
{
    // Shortens the window when its lagged copy would begin before the buffer: with bLen 160 and
    // lag 123, a range of 60 becomes 37.
    if (bLen - range - lag < 0)
        range = bLen - lag;
    float cross = 0.0f, energyLag = 0.0f, energy = 0.0f;
    for (int i = 0; i < range; i++) {
        const float x = buffer[bLen - range + i];
        const float y = buffer[bLen - range + i - lag];
        cross += x * y;
        energyLag += y * y;
        energy += x * x;
    }
    // A silent lagged window reports 0 for all three results instead of dividing by zero.
    if (energyLag > 0.0) {
        *cc = cross * cross / energyLag;
        *gc = std::fabs(cross / energyLag);
        *pm = std::fabs(cross) / (static_cast<float>(std::sqrt(energyLag)) * static_cast<float>(std::sqrt(energy)));
    } else {
        *cc = 0.0f;
        *gc = 0.0f;
        *pm = 0.0f;
    }
}

// Packet loss concealment: a lost block (lost = 1) repeats the last pitch
// cycle mixed with noise picked from the last residual, fading with every
// further loss; a received block passes through and is remembered.
void Conceal(IlbcDecoderState& dec, float* plcResidual, float* plcLpc, int lost, const float* residual, const float* lpc)
{
    const int blockLen = dec.geo.blockLen;
    int lag = 20;
    float maxPer = 0.0f;
    if (lost == 1) {
        dec.concealCount += 1;
        // The first loss of a run tries the seven lags from inLag - 3 to inLag + 3 on the last
        // residual. Later losses reuse that lag and periodicity, since the residual kept by then
        // is itself invented.
        if (dec.prevConcealed != 1) {
            float maxcc, gain, cc, g, per;
            const int inLag = dec.lastLag;
            lag = inLag - 3;
            PitchCorrelation(&maxcc, &gain, &maxPer, dec.prevResidual, lag, blockLen, 60);
            for (int i = inLag - 2; i <= inLag + 3; i++) {
                PitchCorrelation(&cc, &g, &per, dec.prevResidual, i, blockLen, 60);
                if (cc > maxcc) {
                    maxcc = cc;
                    lag = i;
                    maxPer = per;
                }
            }
        } else {
            lag = dec.prevLag;
            maxPer = dec.periodicity;
        }

        // The RFC tests the mildest fade first, so a long loss stays at 0.9.
        float useGain = 1.0f;
        // Fading starts once more than 320 samples are lost: at the third 20 ms block or the
        // second 30 ms one, both 480.
        if (dec.concealCount * blockLen > 320)
            useGain = 0.9f;

        // Sets the share of pitch against noise. A periodicity of 0.3025 has the root 0.55,
        // halfway between the limits, so each supplies half.
        float ftmp = static_cast<float>(std::sqrt(maxPer));
        float pitchFact;
        if (ftmp > 0.7f)
            pitchFact = 1.0f;
        else if (ftmp > 0.4f)
            pitchFact = (ftmp - 0.4f) / (0.7f - 0.4f);
        else
            pitchFact = 0.0f;

        // A cycle longer than the kept residual cannot be repeated from it.
        int useLag = lag < 80 ? 2 * lag : lag;
        if (useLag > blockLen)
            useLag = blockLen;
        float randVec[kMaxBlock];
        float energy = 0.0f;
        for (int i = 0; i < blockLen; i++) {
            // The seed lives in the decoder state, so separate decoders do not disturb each
            // other's noise. The lag drawn from it runs from 50 to 119, shorter than either block
            // length.
            dec.seed = (dec.seed * 69069u + 1u) & 0x7fffffffu;
            int randLag = 50 + static_cast<int>(dec.seed % 70);
            int pick = i - randLag;
            // A negative pick reads the end of the previous residual: with 160 samples, i = 10 and
            // randLag = 60, pick is -50 and entry 110 is used. Otherwise the noise feeds on what
            // this block has already drawn.
            randVec[i] = pick < 0 ? dec.prevResidual[blockLen + pick] : randVec[pick];
            pick = i - useLag;
            // Samples copied from within this block are already mixed and faded, so the fading
            // builds up from cycle to cycle.
            plcResidual[i] = pick < 0 ? dec.prevResidual[blockLen + pick] : plcResidual[pick];
            float mixed = pitchFact * plcResidual[i] + (1.0f - pitchFact) * randVec[i];
            if (i < 80)
                plcResidual[i] = useGain * mixed;
            else if (i < 160)
                plcResidual[i] = 0.95f * useGain * mixed;
            else
                plcResidual[i] = 0.9f * useGain * mixed;
            energy += plcResidual[i] * plcResidual[i];
        }
        // Below 30 dB the pitch part is no use: noise only.
        if (std::sqrt(energy / static_cast<float>(blockLen)) < 30.0)
            std::memcpy(plcResidual, randVec, blockLen * sizeof(float));
        // No filter arrived with the lost block, so the last one remembered is used again.
        std::memcpy(plcLpc, dec.prevLpc, (kOrder + 1) * sizeof(float));
    } else {
        std::memcpy(plcResidual, residual, blockLen * sizeof(float));
        std::memcpy(plcLpc, lpc, (kOrder + 1) * sizeof(float));
        dec.concealCount = 0;
    }
    // Kept for a further loss, which skips the search.
    if (lost) {
        dec.prevLag = lag;
        dec.periodicity = maxPer;
    }
    dec.prevConcealed = lost;
    std::memcpy(dec.prevLpc, plcLpc, (kOrder + 1) * sizeof(float));
    // After a loss this stores the invented residual, so the next loss fades from an already faded
    // signal.
    std::memcpy(dec.prevResidual, plcResidual, blockLen * sizeof(float));
}

} // namespace

int ilbc_decoder_init(IlbcDecoderState* dec, int mode, int enhancer)
{
    *dec = IlbcDecoderState{};
    SetGeometry(dec->geo, mode);
    std::memcpy(dec->lsfDeqOld, kLsfMean, sizeof dec->lsfDeqOld);
    // A filter of 1 followed by zeros passes its input through. The first block needs these, since
    // the enhancer's delay has it start with the previous block's filters.
    for (int i = 0; i < dec->geo.subBlocks; i++)
        dec->oldSynthDenum[i * (kOrder + 1)] = 1.0f;
    dec->lastLag = 20;
    dec->prevLag = 120;
    dec->prevLpc[0] = 1.0f;
    // A fixed start value makes concealment repeat exactly for the same sequence of frames.
    dec->seed = 777;
    dec->useEnhancer = enhancer;
    for (float& period : dec->enhPeriod)
        period = 40.0f;
    return dec->geo.frameBytes;
}

void ilbc_decode_frame(float* block, const uint8_t* frame, IlbcDecoderState* dec, int decodingMode)
{
    const ModeGeometry& geo = dec->geo;
    constexpr int len = kOrder + 1;
    float synth[len * kMaxSub];
    float weight[len * kMaxSub];
    float residual[kMaxBlock];
    float plcResidual[kMaxBlock];
    float plcLpc[len];
    float data[kMaxBlock];
    // This mode means received (1) or lost (0), unlike geo.mode, which is the frame length in
    // milliseconds.
    int mode = decodingMode;

    if (mode > 0) {
        FrameParams p;
        const int emptyBit = UnpackFrame(frame, p, geo);
        // A start state outside the block, or the empty-frame bit, marks a
        // frame that cannot be decoded: conceal it instead.
        if (p.start < 1 || (geo.mode == 20 && p.start > 3) || (geo.mode == 30 && p.start > 5) || emptyBit == 1)
            mode = 0;
        if (mode == 1) {
            float lsfDeq[kOrder * kMaxLpcSets];
            CodedToIndex(p.index);
            DequantiseLsf(lsfDeq, p.lsf, geo.lpcSets);
            CheckLsf(lsfDeq, geo.lpcSets);
            InterpolateDecoderLsf(synth, weight, lsfDeq, dec->lsfDeqOld, geo);
            DecodeResidual(*dec, residual, p, synth);
            // The residual comes back unchanged; the call is needed so that it and the last
            // sub-block's filter are remembered in case the next frame is lost.
            Conceal(*dec, plcResidual, plcLpc, 0, residual, synth + len * (geo.subBlocks - 1));
            std::memcpy(residual, plcResidual, geo.blockLen * sizeof(float));
        }
    }
    if (mode == 0) {
        // Fillers for the parameters: with lost set to 1, Conceal reads neither of them.
        float zeros[kMaxBlock] = {};
        float one[len] = {1.0f};
        Conceal(*dec, plcResidual, plcLpc, 1, zeros, one);
        std::memcpy(residual, plcResidual, geo.blockLen * sizeof(float));
        // One remembered filter serves all sub-blocks of a concealed block.
        for (int i = 0; i < geo.subBlocks; i++)
            std::memcpy(synth + i * len, plcLpc, len * sizeof(float));
    }

    if (dec->useEnhancer == 1) {
        // The lag found here is where Conceal centres its search if the next frame is lost.
        dec->lastLag = EnhanceBlock(*dec, data, residual);
        // The enhancer delays by one (20 ms) or two (30 ms) sub-blocks, so the
        // first of them are synthesised with the previous block's filters.
        const int delayed = geo.mode == 20 ? 1 : 2;
        // At 30 ms, sub-blocks 0 and 1 take the old filters 4 and 5, and sub-blocks 2 to 5 take
        // the new filters 0 to 3. Both loops share synthesisMem, so the sub-blocks must be
        // filtered in time order.
        for (int i = 0; i < delayed; i++)
            Synthesis(data + i * kSubLen, dec->oldSynthDenum + (i + geo.subBlocks - delayed) * len, kSubLen,
                      dec->synthesisMem);
        for (int i = delayed; i < geo.subBlocks; i++)
            Synthesis(data + i * kSubLen, synth + (i - delayed) * len, kSubLen, dec->synthesisMem);
    } else {
        // Without the enhancer the last lag comes from the block's own last
        // 80 residual samples (the block's end, in either mode).
        const int lag = BestPastLag(residual + geo.blockLen - kEnhBlock, 20, 120, kEnhBlock);
        dec->lastLag = lag;
        std::memcpy(data, residual, geo.blockLen * sizeof(float));
        for (int i = 0; i < geo.subBlocks; i++)
            Synthesis(data + i * kSubLen, synth + i * len, kSubLen, dec->synthesisMem);
    }

    HighPass(data, geo.blockLen, block, dec->highPassMem, kHpOutZero, kHpOutPole);
    // Saved only after synthesis, because the delayed sub-blocks above still needed the previous
    // block's filters.
    std::memcpy(dec->oldSynthDenum, synth, geo.subBlocks * len * sizeof(float));
    // Written after the enhancer has run, so during a block the flag describes the block before
    // it.
    dec->prevEnhConcealed = mode == 0 ? 1 : 0;
}

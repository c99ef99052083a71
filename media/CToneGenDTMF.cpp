#include "media/CToneGenDTMF.h"

#include <cmath>

namespace {

struct TonePair {
    int low;
    int high;
};

// Rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477, 1633 Hz.
constexpr TonePair kTones[16] = {
    {941, 1336},                             // 0
    {697, 1209}, {697, 1336}, {697, 1477},   // 1 2 3
    {770, 1209}, {770, 1336}, {770, 1477},   // 4 5 6
    {852, 1209}, {852, 1336}, {852, 1477},   // 7 8 9
    {941, 1209}, {941, 1477},                // * #
    {697, 1633}, {770, 1633}, {852, 1633}, {941, 1633},   // A B C D
};

} // namespace

CToneGenDTMF::CToneGenDTMF()
{
    m_buffer.SetSize(kBufferBytes);
}

bool CToneGenDTMF::GetFrequencies(int code, int* low, int* high)
{
    if (code < 0 || code >= static_cast<int>(sizeof(kTones) / sizeof(kTones[0])))
        return false;
    if (low)
        *low = kTones[code].low;
    if (high)
        *high = kTones[code].high;
    return true;
}

bool CToneGenDTMF::MakeTone(int code, std::int16_t* out)
{
    int low = 0;
    int high = 0;
    if (!out || !GetFrequencies(code, &low, &high))
        return false;
    // The angular steps use 3.14, not pi: peers have heard these tones for
    // years, and the 0.05 % shift lies far inside the 1.5 % that a DTMF
    // receiver must accept.
    const double wLow = 2 * 3.14 * low / 8000;
    const double wHigh = 2 * 3.14 * high / 8000;
    for (int i = 0; i < kToneSamples; ++i) {
        // An 8-bit offset sample, 128 being silence, made into the high byte
        // of a 16-bit one.
        const int v = static_cast<int>(63 * (std::sin(i * wLow) + std::sin(i * wHigh)) + 128);
        out[i] = static_cast<std::int16_t>((v - 128) * 256);
    }
    return true;
}

bool CToneGenDTMF::Generate(int code)
{
    std::int16_t tone[kToneSamples];
    if (!MakeTone(code, tone))
        return false;
    return m_buffer.Write(tone, kToneBytes);
}

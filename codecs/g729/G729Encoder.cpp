// Encoder entry points. The search stages are not in yet: EncodeFrame
// codes every frame as all-zero parameters until they land.
#include "codecs/g729/G729Shared.h"
#include "codecs/g729/G729Tables.h"

namespace g729 {

void InitEncoder(EncoderState& st)
{
    st = EncoderState{};
    for (int i = 0; i < kOrder; i++) {
        st.lsp_old[i] = kLspInit[i];
        st.lsp_old_q[i] = kLspInit[i];
        for (int k = 0; k < kMaNp; k++)
            st.freq_prev[k][i] = kLsfInit[i];
    }
    st.old_A[0] = 4096;
    for (Word16& e : st.past_qua_en)
        e = -14336;
    for (Word32& e : st.L_exc_err)
        e = 0x00004000;
}

void PreProcess(EncoderState& st, Word16* signal, int n)
{
    HighPassState& hp = st.pre;
    Flag& ov = st.overflow;
    for (int i = 0; i < n; i++) {
        Word16 x2 = hp.x1;
        hp.x1 = hp.x0;
        hp.x0 = signal[i];
        Word32 t = Mpy_32_16(hp.y1_hi, hp.y1_lo, kPreHpA[1], ov);
        t = L_add(t, Mpy_32_16(hp.y2_hi, hp.y2_lo, kPreHpA[2], ov), ov);
        t = L_mac(t, hp.x0, kPreHpB[0], ov);
        t = L_mac(t, hp.x1, kPreHpB[1], ov);
        t = L_mac(t, x2, kPreHpB[2], ov);
        t = L_shl(t, 3, ov);
        signal[i] = round16(t, ov);
        hp.y2_hi = hp.y1_hi;
        hp.y2_lo = hp.y1_lo;
        L_Extract(t, hp.y1_hi, hp.y1_lo);
    }
}

void EncodeFrame(EncoderState& st, Word16 prm[kPrmSize])
{
    (void)st;
    for (int i = 0; i < kPrmSize; i++)
        prm[i] = 0;
}

} // namespace g729

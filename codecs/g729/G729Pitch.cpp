#include "codecs/g729/G729Shared.h"

namespace g729 {

Word16 PitchParity(Word16 index)
{
    // Bits 7..2 of the index, complemented XOR.
    int sum = 1;
    int t = index >> 1;
    for (int i = 0; i < 6; i++) {
        t >>= 1;
        sum += t & 1;
    }
    return static_cast<Word16>(sum & 1);
}

Word16 CheckPitchParity(Word16 index, Word16 parity)
{
    return static_cast<Word16>((PitchParity(index) + parity) & 1);
}

} // namespace g729

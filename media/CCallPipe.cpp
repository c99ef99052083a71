/*
 * Drops and counts messages shorter than an RTP header, passing on the rest.
 */
#include "media/CCallPipe.h"

void CCallPipe::OnPipeData(const char* data, int len)
{
    if (!data || len < kMinMessage) {
        ++m_shortDropped;
        return;
    }
    OnPipeMessage(data, len);
}

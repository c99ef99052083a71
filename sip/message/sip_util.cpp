#include "sip/message/sip_util.h"

#include <cstdarg>

#include "runtime/CQuorSysUtil.h"

int sip_format_length(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = CQuorSysUtil::FormatLengthV(format, args);
    va_end(args);
    return n;
}

bool sip_dtmf_digit_code(const char* text, int& code)
{
    unsigned value = 0;
    if (!CQuorSysUtil::ParseDigitDTMF(text, &value))
        return false;
    code = static_cast<int>(value);
    return true;
}

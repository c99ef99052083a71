#pragma once
#include "runtime/CQuorString.h"

namespace QuorServerOpenAI {

// The turn-detection setting of an AI session, passed by value.
struct CTurnDetectionOpenAI {
    static constexpr int kServerVAD = 10;
    static constexpr int kSemanticVAD = 11;

    int kind = kSemanticVAD;
    double threshold = 0.5;
    int prefixPaddingMs = 300;
    int silenceDurationMs = 500;
    CQuorString eagerness;   // empty: none
};

}  // namespace QuorServerOpenAI

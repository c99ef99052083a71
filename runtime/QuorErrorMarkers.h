#pragma once

// The values that stand for "none" in error reports, in one place, so a report
// made in one file reads like one made in any other and a grep finds them all.
constexpr int kQuorNoSystemError = -1;     // no system error: the report says "Unknown" [-1]
constexpr int kQuorNoSocketType = -1;      // no socket type: the report says "UnKnown"
constexpr int kQuorNoPort = -1;            // no port known

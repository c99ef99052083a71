/*
 * Turns owner callbacks into lines of text, so that a test can compare what happened, and in which
 * order, with plain strings. Most overrides format their arguments and pass them to one helper,
 * which writes the event word, the id and an optional argument; function calls build their own
 * line because they carry two arrays. Everything ends up in one public vector. It has no lock, so
 * callbacks and reads must not overlap between threads.
 */
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ai/CQuorServerLibOpenAI.h"
#include "tests/ai/AiTestSupport.h"

namespace aitest {

// Writes one line per owner call, with its arguments.
class Recorder : public QuorServerOpenAI::CQuorServerLibOpenAI {
public:
    std::vector<std::string> calls;

    void FunctionCallOpenAI(std::uint64_t id, const char* name, const char* callId, const char16_t* const* names,
                            const char16_t* const* values) override
    {
        std::string s = "function " + std::to_string(id) + " " + name + " " + callId;
        int n = 0;
        // A null entry ends the names, and values is read at the same index. A null value before
        // that point prints as "<null>" instead of being passed on as text.
        for (; names[n]; ++n)
            s += " " + Utf8(names[n]) + "=" + (values[n] ? Utf8(values[n]) : std::string("<null>"));
        // Both arrays must end at the same index. With names {a, null} and values {1, 2, null}, n
        // stops at 1 where values still holds 2, and the line ends in "a=1 <values longer>".
        s += values[n] ? " <values longer>" : "";
        calls.push_back(s);
    }
    void SendStatusProgress(std::uint64_t id) override { Add("progress", id); }
    void SendStatusRinging(std::uint64_t id) override { Add("ringing", id); }
    void SendStatusFailed(std::uint64_t id, const char16_t* r) override { Add("failed", id, Utf8(r)); }
    void AcceptCallSession(std::uint64_t id) override { Add("accept", id); }
    void SessionUpdatedOpenAI(std::uint64_t id) override { Add("updated", id); }
    void AudioOutputTranscriptOpenAI(std::uint64_t id, const char16_t* t) override { Add("output", id, Utf8(t)); }
    void AudioInputTranscriptOpenAI(std::uint64_t id, const char16_t* t) override { Add("input", id, Utf8(t)); }
    void ResponseDoneUsageOpenAI(std::uint64_t id, int total, int in, int out) override
    {
        Add("usage", id, std::to_string(total) + "/" + std::to_string(in) + "/" + std::to_string(out));
    }
    void VectorSearchStartedOpenAI(std::uint64_t id, const char* name, const char16_t* q) override
    {
        Add("search-started", id, std::string(name) + ":" + Utf8(q));
    }
    void VectorSearchTryingOpenAI(std::uint64_t id, const char* name) override { Add("search-trying", id, name); }
    void VectorSearchSuccessOpenAI(std::uint64_t id, const char* name, const char16_t* c) override
    {
        Add("search-success", id, std::string(name) + ":" + Utf8(c));
    }
    void VectorSearchFailedOpenAI(std::uint64_t id, const char* name, const char16_t* f) override
    {
        Add("search-failed", id, std::string(name) + ":" + Utf8(f));
    }
    void StatusOpenAI(std::uint64_t id, int status, const char* text) override
    {
        Add("status", id, std::to_string(status) + ":" + text);
    }
    void ErrorOpenAI(std::uint64_t id, const char16_t* m) override { Add("error", id, Utf8(m)); }

private:
    // An empty argument adds no trailing space, so a failure without a reason reads "failed 7" for
    // id 7.
    void Add(const char* what, std::uint64_t id, const std::string& arg = "")
    {
        calls.push_back(std::string(what) + " " + std::to_string(id) + (arg.empty() ? "" : " " + arg));
    }
};

}  // namespace aitest

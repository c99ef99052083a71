// What the transport tests share: a handle that records every upward call,
// and the two threads a transport lives on (the AI thread that makes and
// offers it, the media thread that runs it).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ai/CMainDTLS.h"
#include "ai/CQuorLibWebRTC.h"
#include "ai/CQuorMainWebRTC.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorStringW.h"
#include "runtime/CQuorThreadShiftUI.h"
#include "tests/ai/DtlsTestSupport.h"

namespace quortest {

using namespace std::chrono_literals;

class RecordingHandle : public QuorWebRTC::CQuorLibWebRTC {
public:
    void OnAudioRTP(const unsigned char* packet, int length) override
    {
        std::lock_guard lock(m_mutex);
        m_audio.emplace_back(packet, packet + length);
        m_changed.notify_all();
    }
    void OnDataChannelMessage(const CQuorStringW& text) override
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(CQuorString(text).GetBuffer());
        m_changed.notify_all();
    }
    void OnStatus(int code, const char* text) override
    {
        std::lock_guard lock(m_mutex);
        m_statuses.emplace_back(code, text);
        m_changed.notify_all();
    }

    bool WaitStatus(int code, std::chrono::milliseconds bound = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return CountLocked(code) > 0; });
    }
    // Waits for the n-th report of code.
    bool WaitStatusCount(int code, int n, std::chrono::milliseconds bound = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return CountLocked(code) >= n; });
    }
    bool WaitAudio(size_t n, std::chrono::milliseconds bound = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_audio.size() >= n; });
    }
    bool WaitMessage(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds bound = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] {
            return std::any_of(m_messages.begin(), m_messages.end(), match);
        });
    }
    int Count(int code)
    {
        std::lock_guard lock(m_mutex);
        return CountLocked(code);
    }
    std::vector<std::pair<int, std::string>> Statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    std::vector<int> Codes()
    {
        std::lock_guard lock(m_mutex);
        std::vector<int> codes;
        for (const auto& s : m_statuses)
            codes.push_back(s.first);
        return codes;
    }
    std::vector<std::vector<unsigned char>> Audio()
    {
        std::lock_guard lock(m_mutex);
        return m_audio;
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_statuses.clear();
        m_audio.clear();
        m_messages.clear();
    }
    std::string Describe()
    {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& s : m_statuses)
            text += std::to_string(s.first) + " " + s.second + "\n";
        return text;
    }

private:
    int CountLocked(int code) const
    {
        int n = 0;
        for (const auto& s : m_statuses)
            n += s.first == code;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_statuses;
    std::vector<std::vector<unsigned char>> m_audio;
    std::vector<std::string> m_messages;
};

// One RTP packet of payload type 0 with a 160-byte payload drawn from seed.
inline std::vector<unsigned char> MakeRtp(std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc, int seed)
{
    std::vector<unsigned char> p(12 + 160);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    for (int i = 0; i < 4; ++i) {
        p[4 + i] = static_cast<unsigned char>(ts >> (24 - 8 * i));
        p[8 + i] = static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    }
    for (size_t i = 12; i < p.size(); ++i)
        p[i] = static_cast<unsigned char>((seed * 31 + static_cast<int>(i) * 7) & 0xFF);
    return p;
}

// The AI thread and the media thread of a transport, each with its DTLS
// context, and a handle made on the AI thread as its own shift group.
class TransportThreads {
public:
    bool Start()
    {
        if (!ai.StartThread("xQuorServerThreadOpenAI") || !media.StartThread("xMediaThread"))
            return false;
        bool ok = true;
        ai.Run([&] { ok = QuorWebDTLS::dtls_init_thread_contexts() && ok; });
        media.Run([&] { ok = QuorWebDTLS::dtls_init_thread_contexts() && ok; });
        return ok;
    }
    // Made on the AI thread, its socket opened on 127.0.0.1 and a port of the
    // system's choosing, its offer built there.
    std::unique_ptr<RecordingHandle> MakeOpened(std::string* offer)
    {
        std::unique_ptr<RecordingHandle> handle;
        ai.Run([&] {
            CQuorThreadShiftUI::CloseGroup();
            handle = std::make_unique<RecordingHandle>();
            CQuorThreadShiftUI::CloseGroup();
            handle->GetTransport().SetFingerprintSource(&m_fingerprints);
            if (!handle->GetTransport().Open("127.0.0.1", "", 0)) {
                handle.reset();
                return;
            }
            CQuorString text;
            if (offer && handle->CreateOffer(text))
                *offer = text.GetBuffer();
        });
        return handle;
    }
    // As the media thread's attach does: the group comes in, then the answer.
    bool Attach(RecordingHandle& handle, const std::string& answer)
    {
        bool ok = false;
        media.Run([&] {
            handle.GetTransport().GetSocket().ShiftInGroup();
            ok = handle.GetTransport().AcceptAnswer(answer.c_str());
        });
        return ok;
    }
    void OnMedia(const std::function<void()>& fn) { media.Run(fn); }
    // Shifted out on the media thread (the transport resets there), then
    // destroyed on the AI thread.
    void Release(std::unique_ptr<RecordingHandle>& handle)
    {
        if (!handle)
            return;
        media.Run([&] { handle->GetTransport().GetSocket().ShiftOutGroup(); });
        ai.Run([&] { handle.reset(); });
    }

    ClosureThread ai;
    ClosureThread media;

private:
    QuorWebDTLS::CCertificateFingerprintSource m_fingerprints;
};

}  // namespace quortest

/*
 * Overrides the outgoing operations of the call-session parts, and several of their On handlers,
 * so that each call becomes one entry in a CallLog held by reference. Parts built on the same log
 * put their entries in a single sequence, which lets a test check order across parts. The log must
 * outlive every part that refers to it. The recording and tone parts also keep a value outside the
 * log and set it before adding their entry, so a thread that has seen the entry finds the value in
 * place.
 */
#pragma once
// The call-session parts as their adapters would be: every outgoing
// operation is written to one log as "Name(args)", ids signed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "telephony/CQuorTeleCallSessionParts.h"
#include "tests/telephony/LayerPeerSupport.h"

namespace quor_test {

class CallPart : public CQuorTeleCallSIP {
public:
    explicit CallPart(CallLog& log) : m_log(log) {}
    // The two texts after peer and the last number are left unnamed and stay out of the entry, so
    // a test cannot check them through the log.
    void EvtIncomingCall(std::uint32_t s, const char* name, const char* id, const char* dial, std::int32_t kind,
                         const char* peer, const char*, const char*, int) override
    {
        m_log.Add("EvtIncomingCall", s, name, id, dial, kind, peer);
    }
    void EvtCallSessionConnecting(std::uint32_t s, std::int32_t l, int code, const char* reason) override
    {
        m_log.Add("EvtCallSessionConnecting", s, l, code, reason);
    }
    void EvtCallSessionFailed(std::uint32_t s, std::int32_t l, int code, const char* reason,
                              const char* contact) override
    {
        m_log.Add("EvtCallSessionFailed", s, l, code, reason, contact);
    }
    void EvtCallSessionConnected(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtCallSessionConnected", s, l); }
    void EvtCallSessionLost(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtCallSessionLost", s, l); }
    void EvtCallSessionHangup(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtCallSessionHangup", s, l); }
    void EvtCallSessionTimeout(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtCallSessionTimeout", s, l); }
    void EvtCallSessionCancelled(std::uint32_t s, std::int32_t l) override
    {
        m_log.Add("EvtCallSessionCancelled", s, l);
    }
    void EvtCallSessionErrorLog(std::uint32_t s, std::int32_t l, int code, const char* text) override
    {
        m_log.Add("EvtCallSessionErrorLog", s, l, code, text);
    }

private:
    CallLog& m_log;
};

class MainPart : public CQuorTeleCallMain {
public:
    explicit MainPart(CallLog& log) : m_log(log) {}
    // Only the session, leg and reason reach the log; the two trailing numbers are dropped, so an
    // expected entry has three values.
    void EvtCallSessionClosing(std::uint32_t s, std::int32_t l, std::int32_t reason, std::uint32_t,
                               std::uint32_t) override
    {
        m_log.Add("EvtCallSessionClosing", s, l, reason);
    }

private:
    CallLog& m_log;
};

class PlayPart : public CQuorTelePlayCall {
public:
    explicit PlayPart(CallLog& log) : m_log(log) {}
    void EvtPlayWaveDone(std::uint32_t s, std::int32_t l, std::uint32_t w) override
    {
        // The Play prefix names the part that was called, as Tone and Hold do below for their own
        // wave-done entries.
        m_log.Add("Play.EvtPlayWaveDone", s, l, w);
    }

private:
    CallLog& m_log;
};

class RecordPart : public CQuorTeleRecordCall {
public:
    explicit RecordPart(CallLog& log) : m_log(log) {}
    void EvtRecordedWave(std::uint32_t s, std::int32_t l, const CQuorDataBlock& wav) override
    {
        {
            // The lock covers the copy alone and is released before the log call. A test woken by
            // the entry can then take the mutex at once, and no thread holds it while inside the
            // log.
            std::lock_guard lock(mutex);
            const auto* bytes = static_cast<const std::uint8_t*>(wav.GetData());
            // The bytes are copied, replacing the previous recording, so last does not depend on
            // the block after this call. A null data pointer gives an empty range whatever the
            // length says, and last becomes empty; the entry below still shows GetLength.
            last.assign(bytes, bytes + (bytes ? wav.GetLength() : 0));
        }
        m_log.Add("EvtRecordedWave", s, l, wav.GetLength());
    }

    // The bytes of the last recording, kept before the event is logged.
    std::mutex mutex;
    // Take the mutex before reading this, as a further recording may replace the contents at any
    // time.
    std::vector<std::uint8_t> last;

private:
    CallLog& m_log;
};

class TonePart : public CQuorTeleDialTone {
public:
    explicit TonePart(CallLog& log) : m_log(log) {}
    void EvtDialToneStarted(std::uint32_t s, std::int32_t l, std::uint32_t w) override
    {
        m_log.Add("EvtDialToneStarted", s, l, w);
    }
    void EvtDialToneStopped(std::uint32_t s, std::int32_t l, std::uint32_t w) override
    {
        // The clock is read first, so time spent in the log call does not shift the stamp.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // Converted to seconds with a fraction: 1500 ms since the epoch would be stored as 1.5. A
        // later stop overwrites the value, so read it before causing another one.
        stoppedAt = std::chrono::duration<double>(now).count();
        m_log.Add("EvtDialToneStopped", s, l, w);
    }
    // This override logs and does nothing else: it does not call the base class and raises no
    // EvtDialToneStopped itself.
    void OnPlayWaveDone(std::uint32_t s, std::int32_t l, std::uint32_t w) override
    {
        m_log.Add("Tone.OnPlayWaveDone", s, l, w);
    }

    // When the last stop was raised, in seconds on the clock that stamps a
    // capture's frames; 0 before any.
    std::atomic<double> stoppedAt{0};

private:
    CallLog& m_log;
};

class HoldPart : public CQuorTeleHoldCall {
public:
    explicit HoldPart(CallLog& log) : m_log(log) {}
    void EvtRemoteHoldCall(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtRemoteHoldCall", s, l); }
    void EvtRemoteUnHoldCall(std::uint32_t s, std::int32_t l) override { m_log.Add("EvtRemoteUnHoldCall", s, l); }
    // TonePart has a handler of the same name and arguments; the prefix keeps the two apart, as
    // Hold.OnPlayWaveDone and Tone.OnPlayWaveDone.
    void OnPlayWaveDone(std::uint32_t s, std::int32_t l, std::uint32_t w) override
    {
        m_log.Add("Hold.OnPlayWaveDone", s, l, w);
    }
    void OnHoldCallSuccess(std::uint32_t s, std::int32_t l) override { m_log.Add("Hold.OnHoldCallSuccess", s, l); }
    void OnUnHoldCallSuccess(std::uint32_t s, std::int32_t l) override { m_log.Add("Hold.OnUnHoldCallSuccess", s, l); }
    // Failures add the code and reason to the session and leg, while the success entries above end
    // after the leg.
    void OnHoldCallFailed(std::uint32_t s, std::int32_t l, int code, const char* reason) override
    {
        m_log.Add("Hold.OnHoldCallFailed", s, l, code, reason);
    }
    void OnUnHoldCallFailed(std::uint32_t s, std::int32_t l, int code, const char* reason) override
    {
        m_log.Add("Hold.OnUnHoldCallFailed", s, l, code, reason);
    }

private:
    CallLog& m_log;
};

class TransferPart : public CQuorTeleTransferCall {
public:
    explicit TransferPart(CallLog& log) : m_log(log) {}
    void EvtRecvReqTransferCallBlind(std::uint32_t s, std::int32_t l, const char* by, const char* other,
                                     const char* to) override
    {
        m_log.Add("EvtRecvReqTransferCallBlind", s, l, by, other, to);
    }
    // The entry follows the parameter order: three session ids, three legs, three texts. Values
    // within each group share a type, so swapping two of them still compiles and shows up only as
    // a different entry.
    void EvtRecvReqTransferCallConsult(std::uint32_t s, std::uint32_t s2, std::uint32_t b, std::int32_t l,
                                       std::int32_t ol, std::int32_t bl, const char* p, const char* o,
                                       const char* r) override
    {
        m_log.Add("EvtRecvReqTransferCallConsult", s, s2, b, l, ol, bl, p, o, r);
    }
    void EvtTransferCallConnecting(std::uint32_t s, std::int32_t l, std::int32_t n, int code,
                                   const char* reason) override
    {
        m_log.Add("EvtTransferCallConnecting", s, l, n, code, reason);
    }
    void EvtTransferCallFailed(std::uint32_t s, std::int32_t l, std::int32_t n, int code, const char* reason) override
    {
        m_log.Add("EvtTransferCallFailed", s, l, n, code, reason);
    }
    void EvtTransferCallTimeout(std::uint32_t s, std::int32_t l, std::int32_t n) override
    {
        m_log.Add("EvtTransferCallTimeout", s, l, n);
    }
    // This takes no third number, unlike the connecting, failed and timeout operations above, so
    // its entry holds two values where the timeout's holds three.
    void EvtTransferCallConnected(std::uint32_t s, std::int32_t l) override
    {
        m_log.Add("EvtTransferCallConnected", s, l);
    }
    // The results of our own REFER, which the adapter raises directly.
    void OnSendReqTransferCallTimeout(std::uint32_t s, std::int32_t l) override
    {
        m_log.Add("Transfer.OnSendReqTransferCallTimeout", s, l);
    }
    void OnSendReqTransferCallAccepted(std::uint32_t s, std::int32_t l) override
    {
        m_log.Add("Transfer.OnSendReqTransferCallAccepted", s, l);
    }
    void OnSendReqTransferCallFailed(std::uint32_t s, std::int32_t l, int code, const char* reason) override
    {
        m_log.Add("Transfer.OnSendReqTransferCallFailed", s, l, code, reason);
    }

private:
    CallLog& m_log;
};

}  // namespace quor_test

// A media layer whose engine is a recorder: every engine call is written
// down as one line ("create 7 unbound=0", "remote 7 s0 ip=... port=4000"),
// media objects and waves are made-up handles that are never dereferenced,
// and each test sets which calls fail and with which error. The engine's
// callbacks are raised by calling the layer's callback operations with the
// handles the recorder gave out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sip/server/CMediaLayer.h"

namespace servertest {

// Replaces the engine beneath the media layer, so the layer's own logic runs while the test sees
// what it asked for. A typical operation first appends its line to calls, then looks up its name
// in fails and returns accordingly, which is why a failed call still shows up in the list.
// Creating call media hands out a numbered fake handle and enters it in two maps, through which
// later lines print the call id instead of a pointer. Nothing here takes a lock, so calls into one
// object must not overlap between threads.
class FakeMediaLayer : public CMediaLayer {
public:
    std::vector<std::string> calls;              // engine calls in order
    // The key is the first word of the recorded line, such as "create" or "rfc2833". A missing
    // name means success. Operations that never ask, among them "remote", "stop" and "inactivity",
    // ignore an entry made for them.
    std::map<std::string, bool> fails;           // engine operation name -> fails
    // Not tied to fails: a test that makes a call fail sets the error it wants reported here
    // itself.
    int engineError = 0;                         // the engine's last error
    bool unloadFrees = true;                     // UnloadWave frees at once
    int recvCodecIndex = 3;
    int sendCodecIndex = 2;
    std::string localAddress = "192.0.2.10";     // the socket's local address
    int localAddrQueries = 0;

    // Null until a create for this id has succeeded. Deleting does not remove the entry, and a
    // second create for the same id replaces it.
    CCallPoolRTP* Handle(std::uint32_t callId) const
    {
        auto it = m_callHandles.find(callId);
        return it == m_callHandles.end() ? nullptr : it->second;
    }
    // The number is held in the address itself: wave 1 is 0x20010, wave 2 is 0x20020. The nth
    // successful load returns WaveHandle(n), so a test can name a wave without having kept the
    // pointer.
    CMediaWave* WaveHandle(int n) const { return reinterpret_cast<CMediaWave*>(std::uintptr_t(0x20000 + n * 16)); }
    // Counts successful loads only and does not go down on unload.
    int WavesLoaded() const { return m_waves; }
    // Matches plain text from the start of the line, so "play" also counts "playmode" lines and
    // "create 7" also counts call 70. End the prefix with a space to match a whole word.
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool Saw(const std::string& line) const
    {
        for (const auto& c : calls)
            if (c == line)
                return true;
        return false;
    }

protected:
    // Uses find, not the index operator, so asking adds no entry. It is read anew on each call, so
    // a test may switch a failure on or off halfway.
    bool Fail(const char* op)
    {
        auto it = fails.find(op);
        return it != fails.end() && it->second;
    }
    // Prints "none" for a null handle and "?" for one this recorder did not give out, so a stray
    // pointer shows up in the line.
    std::string Id(CCallPoolRTP* call) const
    {
        auto it = m_callIds.find(call);
        if (it != m_callIds.end())
            return std::to_string(it->second);
        return call ? "?" : "none";
    }
    // Undoes WaveHandle: 0x20020 less 0x20000 is 32, divided by 16 gives "w2".
    std::string Wave(CMediaWave* wave) const
    {
        if (!wave)
            return "none";
        return "w" + std::to_string((reinterpret_cast<std::uintptr_t>(wave) - 0x20000) / 16);
    }
    void Add(std::string s) { calls.push_back(std::move(s)); }

    CCallPoolRTP* EngineCreateCallMedia(int callId, bool unbound) override
    {
        Add("create " + std::to_string(callId) + " unbound=" + std::to_string(unbound));
        if (Fail("create"))
            return nullptr;
        // Counting up first makes the first handle 0x10010. A failed create returned earlier, so
        // it uses up no number and leaves both maps as they were.
        auto* h = reinterpret_cast<CCallPoolRTP*>(std::uintptr_t(0x10000 + (++m_serial) * 16));
        m_callHandles[static_cast<std::uint32_t>(callId)] = h;
        m_callIds[h] = static_cast<std::uint32_t>(callId);
        return h;
    }
    // Leaves the maps alone, so a line recorded after the delete still shows the call's id.
    void EngineDeleteCallMedia(CCallPoolRTP* call) override { Add("delete " + Id(call)); }
    bool EngineLinkCallMedia(CCallPoolRTP* a, CCallPoolRTP* b) override
    {
        Add("link " + Id(a) + " " + Id(b));
        return !Fail("link");
    }
    bool EngineConnectCallPipe(CCallPoolRTP* call, const char* pipe) override
    {
        Add("pipe " + Id(call) + " " + pipe);
        return !Fail("pipe");
    }
    bool EngineDetectDigitInBand(CCallPoolRTP* call, bool on) override
    {
        Add("inband " + Id(call) + " " + std::to_string(on));
        return !Fail("inband");
    }
    bool EngineDetectDigitRFC2833(CCallPoolRTP* call, bool on, bool parse) override
    {
        Add("rfc2833 " + Id(call) + " " + std::to_string(on) + " " + std::to_string(parse));
        return !Fail("rfc2833");
    }
    bool EngineSendDigitDTMF(bool inBand, CCallPoolRTP* call, int digit) override
    {
        Add("digit " + Id(call) + " inband=" + std::to_string(inBand) + " " + std::to_string(digit));
        return !Fail("digit");
    }
    // Codec queries leave no line in calls, so expected call lists need not mention them.
    int EngineGetRecvCodecIndex(CCallPoolRTP*) override { return recvCodecIndex; }
    int EngineGetSendCodecIndex(CCallPoolRTP*) override { return sendCodecIndex; }
    bool EngineOpenMediaPort(CCallPoolRTP* call, int& port) override
    {
        Add("port " + Id(call));
        if (Fail("port"))
            return false;
        // Every call gets the same port; on failure the caller's variable stays untouched.
        port = 40000;
        return true;
    }
    void EngineGetLocalMediaAddr(CCallPoolRTP* call, const char* destination, CQuorString& address) override
    {
        ++localAddrQueries;
        Add("local " + Id(call) + " " + destination);
        // On failure the caller's string keeps what it held, though the query has already been
        // counted and recorded.
        if (!Fail("local"))
            address = localAddress.c_str();
    }
    // The address is printed as one decimal number, not dotted, and the crypto argument is left
    // out of the line.
    void EngineSetRemoteMedia(CCallPoolRTP* call, int stream, std::uint32_t ip, int port, const CQuorCodecList& codecs,
                              int eventPt, const CMediaCryptoSDES&) override
    {
        Add("remote " + Id(call) + " s" + std::to_string(stream) + " ip=" + std::to_string(ip) +
            " port=" + std::to_string(port) + " codecs=" + codecs.ToString().GetBuffer() +
            " te=" + std::to_string(eventPt));
    }
    void EngineStopCallMedia(CCallPoolRTP* call) override { Add("stop " + Id(call)); }
    void EngineSetAudioLostDetection(CCallPoolRTP* call, bool suspend, bool) override
    {
        Add("lostwatch " + Id(call) + " suspend=" + std::to_string(suspend));
    }
    bool EngineMuteCallServerREC(CCallPoolRTP* call, int muteType) override
    {
        Add("recmute " + Id(call) + " " + std::to_string(muteType));
        return !Fail("recmute");
    }
    void EngineCallSessionMuteVoice(CCallPoolRTP* call, bool listen, bool speak) override
    {
        // The two flags print without a space between them: call 7 with listen on and speak off
        // reads "mute 7 10".
        Add("mute " + Id(call) + " " + std::to_string(listen) + std::to_string(speak));
    }
    void EnginePauseRecordCall(int pause, CCallPoolRTP* call) override
    {
        Add("pause " + Id(call) + " " + std::to_string(pause));
    }
    bool EngineStartRecordCall(const char* file, CCallPoolRTP* call, int chunk, int type) override
    {
        Add("record " + Id(call) + " '" + file + "' chunk=" + std::to_string(chunk) + " type=" + std::to_string(type));
        return !Fail("record");
    }
    void EngineStopRecordCall(CCallPoolRTP* call) override { Add("stoprecord " + Id(call)); }
    bool EngineSendAudioData(CCallPoolRTP* call, const CQuorDataChunk& pcm) override
    {
        // Only the length is kept; the audio bytes themselves cannot be checked from the line.
        Add("pcm " + Id(call) + " " + std::to_string(pcm.GetLength()));
        return !Fail("pcm");
    }
    bool EngineSetPlayWaveMode(CCallPoolRTP* call, int mode) override
    {
        Add("playmode " + Id(call) + " " + std::to_string(mode));
        return !Fail("playmode");
    }
    CMediaWave* EngineLoadWave(const char* file, const CQuorDataBlock& memory) override
    {
        Add(std::string("load '") + file + "' mem=" + std::to_string(memory.GetLength()));
        if (Fail("load"))
            return nullptr;
        return WaveHandle(++m_waves);
    }
    void EngineUnloadWave(CMediaWave* wave, bool& freed) override
    {
        Add("unload " + Wave(wave));
        freed = unloadFrees;
    }
    bool EnginePlayWave(CMediaWave* wave, CCallPoolRTP* call, bool loop, int start) override
    {
        Add("play " + Wave(wave) + " " + Id(call) + " loop=" + std::to_string(loop) + " at=" + std::to_string(start));
        return !Fail("play");
    }
    bool EngineStopWave(CMediaWave* wave, CCallPoolRTP* call) override
    {
        Add("stopwave " + Wave(wave) + " " + Id(call));
        return !Fail("stopwave");
    }
    bool EngineRewindWave(CMediaWave* wave, CCallPoolRTP* call) override
    {
        Add("rewind " + Wave(wave) + " " + Id(call));
        return !Fail("rewind");
    }
    bool EngineSetWaveVolume(CMediaWave* wave, CCallPoolRTP* call, int volume) override
    {
        Add("volume " + Wave(wave) + " " + Id(call) + " " + std::to_string(volume));
        return !Fail("volume");
    }
    bool EngineInitialize() override
    {
        Add("initialize");
        return !Fail("initialize");
    }
    void EngineUnInitialize() override { Add("uninitialize"); }
    bool EngineAudioSessionLost(bool enable, int ms) override
    {
        // Succeeds whatever fails holds.
        Add("inactivity " + std::to_string(enable) + " " + std::to_string(ms));
        return true;
    }
    int EngineLastError() override { return engineError; }

private:
    std::map<std::uint32_t, CCallPoolRTP*> m_callHandles;
    // Keeps older handles too, so after a second create for one id both handles print that id.
    std::map<const CCallPoolRTP*, std::uint32_t> m_callIds;
    int m_serial = 0;
    int m_waves = 0;
};

} // namespace servertest

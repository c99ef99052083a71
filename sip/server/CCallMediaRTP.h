#pragma once
#include <cstdint>

class CMediaLayer;

// Binds a call leg to its media channel in the server's media layer, keyed
// by the leg's call id. Server thread only.
class CCallMediaRTP {
public:
    CCallMediaRTP(std::uint32_t callId, bool recording, CMediaLayer* mediaLayer)
        : m_callId(callId), m_recording(recording), m_mediaLayer(mediaLayer) {}
    CCallMediaRTP(const CCallMediaRTP&) = delete;
    CCallMediaRTP& operator=(const CCallMediaRTP&) = delete;

    std::uint32_t GetCallId() const { return m_callId; }
    bool IsRecordingMedia() const { return m_recording; }
    CMediaLayer* GetMediaLayer() const { return m_mediaLayer; }

protected:
    ~CCallMediaRTP() = default;

private:
    std::uint32_t m_callId;
    bool m_recording;
    CMediaLayer* m_mediaLayer;                   // not owned
};

/*
 * Sorts received frames by time and turns them into a byte stream read in fixed blocks. Push
 * extends the timestamp to 64 bits and files the frame in m_frames; ReadBlock calls Pop while the
 * PCM ring is short of a block, and Pop chooses between waiting, repeating the last frame and
 * taking the oldest. Adapt moves the target depth between 4 and 30 frames. To drain, PlayOutAll
 * comes first, then ReadBlock and ReadLastBlock empty the ring.
 */
#include "media/CRecordJitterBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kInitialDepth = 10;
constexpr int kMinDepth = 4;
constexpr int kMaxDepth = 30;
constexpr int kMaxRepeats = 4;
constexpr std::uint64_t kEpoch = 1ull << 32;
constexpr std::uint32_t kLowQuarterTop = 0x3FFFFFFF;
constexpr std::uint32_t kHighQuarterBottom = 0xBFFFFFFF;

} // namespace

CRecordJitterBuffer::CRecordJitterBuffer()
{
    m_pcm.SetSize(960);
    m_pcm.SetGrowStep(320);
}

std::uint64_t CRecordJitterBuffer::ExtendTimestamp(std::uint32_t timestamp)
{
    const std::uint64_t ts = timestamp;
    if (m_highest == 0 && !m_wrapped) {
        m_highest = ts;
        return ts + m_currentOffset;
    }
    if (m_highest <= kLowQuarterTop && ts >= kHighQuarterBottom && m_wrapped)
        return ts + m_previousOffset;   // late from before the wrap
    // A wrap is a jump from the top quarter of the range into the bottom
    // one; a frame only a little late in the top quarter is no wrap.
    if (ts < m_highest && m_highest > kHighQuarterBottom && ts <= kLowQuarterTop) {
        // With the highest at 0xFFFFFF60, timestamp 0x40 raises the offset to 2^32 and gives
        // 0x100000040. A late 0xFFFFFF00 then takes the previous offset, 0, and still sorts before
        // it.
        m_previousOffset = m_currentOffset;
        m_currentOffset += kEpoch;
        m_wrapped = true;
        m_highest = ts;
        return ts + m_currentOffset;
    }
    if (ts > m_highest)
        m_highest = ts;
    return ts + m_currentOffset;
}

void CRecordJitterBuffer::WriteToRing(const Frame& f)
{
    if (!f.pcm.empty())
        m_pcm.Write(f.pcm.data(), static_cast<int>(f.pcm.size() * 2));
}

void CRecordJitterBuffer::ResetPlayout()
{
    m_frames.clear();
    m_dropping = false;
    m_dropCount = 1;
    m_framesHeld = 0;
    m_targetDepth = kInitialDepth;
    m_held.reset();
    m_repeatCount = 0;
    m_prefilling = true;
    m_adapting = true;
    m_concealmentCount = 0;
    m_popCounter = 0;
}

void CRecordJitterBuffer::Reset()
{
    ResetPlayout();
    m_pcm.Reset();
}

void CRecordJitterBuffer::Push(bool marker, std::uint16_t sequence, std::uint32_t timestamp, const std::int16_t* pcm,
                               int bytes)
{
    if (m_framesHeld > kMaxFrames) {
        Reset();
        return;
    }
    if (marker) {
        // A new talk spurt: what is held belongs before it and is played out
        // as it stands.
        PlayOutAll();
        // The ring keeps the old spurt's audio, which can be read while the new spurt fills up to
        // the initial depth.
        ResetPlayout();
    }
    auto frame = std::make_unique<Frame>();
    frame->sequence = sequence;
    // A frame without audio is still queued, so that its sequence number does not look like a
    // loss.
    if (pcm && bytes >= 2)
        frame->pcm.assign(pcm, pcm + bytes / 2);
    frame->timestamp = ExtendTimestamp(timestamp);
    auto it = m_frames.begin();
    while (it != m_frames.end() && (*it)->timestamp > frame->timestamp)
        ++it;
    m_frames.insert(it, std::move(frame));
    if (++m_framesHeld >= kMaxDepth) {
        // Otherwise Adapt could deepen the buffer and return before it reaches the dropping below.
        m_concealmentCount = 0;
        m_popCounter = 100;   // the next pop adapts
    }
}

std::unique_ptr<CRecordJitterBuffer::Frame> CRecordJitterBuffer::TakeOldest()
{
    std::unique_ptr<Frame> f = std::move(m_frames.back());
    m_frames.pop_back();
    --m_framesHeld;
    return f;
}

std::unique_ptr<CRecordJitterBuffer::Frame> CRecordJitterBuffer::CopyHeld() const
{
    return std::make_unique<Frame>(*m_held);
}

void CRecordJitterBuffer::Adapt()
{
    if (m_concealmentCount > 1)
        m_targetDepth = std::min(m_targetDepth + 2, kMaxDepth);
    else if (m_dropping)
        m_targetDepth = kInitialDepth;
    else if (m_targetDepth + 4 < m_framesHeld)
        ;   // deep enough already
    else
        m_targetDepth = std::max(m_targetDepth - 2, kMinDepth);

    if (m_concealmentCount > 1) {
        m_concealmentCount = 0;
        m_popCounter = 0;
        return;
    }
    m_concealmentCount = 0;
    m_popCounter = 0;
    if (!m_dropping && m_framesHeld >= kMaxDepth) {
        m_dropCount = 2;
        m_dropping = true;
        m_targetDepth = kInitialDepth;
    }
    if (m_framesHeld < m_targetDepth) {
        m_dropping = false;
    } else if (m_dropping) {
        // Starting at 60 brings the next adaptation after 39 more pops instead of 99, so a backlog
        // shrinks by three frames at a time until fewer than the target are held.
        m_popCounter = 60;
        for (int i = 0; i < m_dropCount + 1 && !m_frames.empty(); ++i) {
            // The dropped frame becomes the reference for the sequence check in Pop; otherwise the
            // frames dropped here would be covered by repeats.
            m_held = TakeOldest();
            m_repeatCount = 1;
        }
    }
}

std::unique_ptr<CRecordJitterBuffer::Frame> CRecordJitterBuffer::Pop()
{
    if (m_prefilling) {
        if (m_framesHeld < m_targetDepth)
            return nullptr;
        m_prefilling = false;
    }
    if (m_adapting && m_popCounter > 98)
        Adapt();

    std::unique_ptr<Frame> out;
    if (m_frames.empty()) {
        if (!m_held || m_repeatCount > kMaxRepeats) {
            m_prefilling = true;
            m_held.reset();
            return nullptr;
        }
        // The count is 1 right after a frame was taken, so a dry spell counts once, however many
        // repeats it needs.
        if (m_repeatCount++ == 1)
            ++m_concealmentCount;
        out = CopyHeld();
    } else if (m_held &&
               static_cast<std::int16_t>(static_cast<std::uint16_t>(m_frames.back()->sequence - m_held->sequence)) -
                       m_repeatCount >
                   0) {
        // A frame is missing before the oldest one: the last frame stands in
        // for it. The sequence difference is taken modulo 2^16 so that the
        // wrap of the sequence number is no gap.
        if (m_repeatCount > kMaxRepeats) {
            // With no held frame the gap is given up: after the prefill the oldest frame is taken
            // whatever its sequence number.
            m_held.reset();
            m_prefilling = true;
            return nullptr;
        }
        // With 100 held and 103 next, the difference of 3 exceeds the count at 1 and at 2, so two
        // repeats stand in for 101 and 102; at 3 the frame is taken.
        ++m_repeatCount;
        out = CopyHeld();
    } else {
        m_held = TakeOldest();
        m_repeatCount = 1;
        out = CopyHeld();
    }
    m_popCounter = (m_popCounter + 1) % 100;
    return out;
}

bool CRecordJitterBuffer::ReadBlock(std::uint8_t out[kBlockBytes])
{
    // A frame may hold less than a block or several: 320 bytes serve two steps, so Pop runs only
    // on every second one.
    while (m_pcm.GetCount() < kBlockBytes) {
        std::unique_ptr<Frame> f = Pop();
        if (!f)
            break;
        WriteToRing(*f);
    }
    if (m_pcm.GetCount() < kBlockBytes)
        return false;
    m_pcm.Read(out, kBlockBytes);
    return true;
}

void CRecordJitterBuffer::PlayOutAll()
{
    while (!m_frames.empty()) {
        std::unique_ptr<Frame> f = TakeOldest();
        WriteToRing(*f);
    }
    m_framesHeld = 0;
    // With no frame left to repeat, Pop returns null, which lets a draining loop end once the ring
    // is empty.
    m_held.reset();
    m_repeatCount = 0;
}

bool CRecordJitterBuffer::ReadLastBlock(std::uint8_t out[kBlockBytes])
{
    if (m_pcm.IsEmpty())
        return false;
    std::memset(out, 0, kBlockBytes);
    m_pcm.Read(out, kBlockBytes);
    return true;
}

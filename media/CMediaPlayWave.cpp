/*
 * Steps a call's waves through their PCM data in 160-byte blocks and hands the scaled, mixed
 * result to output slots that a derived class fills. PlayWave files an item in a hash keyed by the
 * entry's address, TickPlayWave moves the items on, and both stopping and playing out remove an
 * item through RemoveItem. An item holds one count in its entry's users for as long as it is in
 * the hash. m_playing follows whether the hash holds items, and PlayingChanged is called when it
 * flips.
 */
#include "media/CMediaPlayWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "media/CMediaWave.h"
#include "media/CMediaWaveEntry.h"
#include "runtime/CQuorSysUtil.h"

namespace {

// Moves a position that just read a block on: to the next block, back to the
// start of a looping wave, or to the end.
void MoveOn(CPlayWaveItem& item, int length)
{
    // With a length of 320 the position goes 0, 160, 320; the last value reaches the length, so
    // the item wraps or ends right after its second block was taken.
    item.position += CMediaPlayWave::kBlockBytes;
    if (item.position < length)
        return;
    if (item.loop) {
        item.position = 0;
        item.wrapped = true;
    } else {
        item.position = -1;
        item.playing = false;
    }
}

// Whether the item has a whole block to give; an item that has none ends. A
// wave too short for one block (an empty data chunk) ends at once instead of
// being read past its end, and a looping one cannot spin.
bool HasBlock(CPlayWaveItem& item, int length)
{
    // For a 320-byte wave the last position that passes is 160.
    if (item.position >= 0 && item.position <= length - CMediaPlayWave::kBlockBytes)
        return true;
    item.position = -1;
    item.playing = false;
    return false;
}

} // namespace

CMediaPlayWave::CMediaPlayWave() : m_items(8)
{
}

CMediaPlayWave::~CMediaPlayWave()
{
    // PlayingChanged and the reports are pure virtual here and the derived part is already
    // destroyed, so this loop cannot go through RemoveItem.
    for (auto pos = m_items.GetStartPosition(); pos;) {
        CPlayWaveItem* item = m_items.GetNextNode(pos)->value;
        item->entry->users.fetch_sub(1);
        delete item;
    }
    m_items.RemoveAll();
}

double CMediaPlayWave::VolumeFactor(int v)
{
    if (v <= -100)
        return 0.0;
    if (v < 0)
        return (v + 100) / 100.0;
    if (v == 0)
        return 1.0;
    // Volume 20 gives about 2.23 and volume 100 about 55.6.
    return std::pow(1.041, std::min(v, 100));
}

void CMediaPlayWave::ScalePcm(const std::int16_t* in, std::int16_t* out, int samples, int volume)
{
    if (volume == 0) {
        if (in != out)
            std::memmove(out, in, static_cast<std::size_t>(std::max(samples, 0)) * sizeof(std::int16_t));
        return;
    }
    const double factor = VolumeFactor(volume);
    for (int i = 0; i < samples; ++i) {
        // The clamp comes before the cast because converting an out-of-range double to a 16-bit
        // integer is undefined; 20000 at volume 20 comes to about 44670 and is held at 32767.
        const double v = std::clamp(in[i] * factor, -32768.0, 32767.0);
        out[i] = static_cast<std::int16_t>(std::round(v));
    }
}

const CPlayWaveItem* CMediaPlayWave::FindItem(const CMediaWaveEntry* entry) const
{
    return m_items.Lookup(KeyOf(entry));
}

bool CMediaPlayWave::PlayWave(CMediaWaveEntry* entry, bool loop, int start)
{
    if (!entry || !entry->wave)
        return false;
    CPlayWaveItem* item = m_items.Lookup(KeyOf(entry));
    if (!item) {
        item = new CPlayWaveItem{entry, loop, false, false, 0, 0};
        m_items.SetAtNew(KeyOf(entry), item);
        // The count is taken before PlayingChanged runs, so the slot sees an entry that is already
        // in use.
        entry->users.fetch_add(1);
        if (!m_playing) {
            m_playing = true;
            PlayingChanged(true, m_playMode);
        }
    } else {
        // Every play counted a user of the wave, but a restart adds no item
        // whose end would give it back: it goes back now, or the wave could
        // never be unloaded.
        ReportWaveStopped(entry->wave);
    }
    // A start of 1000 becomes 960; if the wave is only 960 bytes long, the next check turns that
    // into 0.
    int position = start < 0 ? 0 : start - start % kBlockBytes;
    if (position >= entry->wave->GetLength())
        position = 0;
    item->position = position;
    item->playing = true;
    return true;
}

void CMediaPlayWave::RemoveItem(CPlayWaveItem* item)
{
    // The key comes from the item, so the hash entry goes before the delete. PlayingChanged(false)
    // therefore runs with the list already empty, and before the caller's report of the wave.
    m_items.RemoveKey(KeyOf(item->entry));
    item->entry->users.fetch_sub(1);
    delete item;
    if (m_items.IsEmpty() && m_playing) {
        m_playing = false;
        PlayingChanged(false, m_playMode);
    }
}

int CMediaPlayWave::StopWave(CMediaWaveEntry* entry)
{
    if (entry) {
        CPlayWaveItem* item = m_items.Lookup(KeyOf(entry));
        if (!item)
            return 0;
        // The wave is noted first because RemoveItem deletes the item and gives up its hold on the
        // entry.
        CMediaWave* wave = entry->wave;
        RemoveItem(item);
        ReportWaveStopped(wave);
        return 1;
    }
    int removed = 0;
    while (!m_items.IsEmpty()) {
        // The start position is fetched anew each round, since the previous round removed the node
        // it pointed to.
        auto pos = m_items.GetStartPosition();
        CPlayWaveItem* item = m_items.GetNextNode(pos)->value;
        CMediaWave* wave = item->entry->wave;
        RemoveItem(item);
        ReportWaveStopped(wave);
        ++removed;
    }
    return removed;
}

// Only the position changes: no wrap is reported, and an item that has already ended is still
// removed by the next tick.
void CMediaPlayWave::RewindWave(CMediaWaveEntry* entry)
{
    if (entry) {
        if (CPlayWaveItem* item = m_items.Lookup(KeyOf(entry)))
            item->position = 0;
        return;
    }
    for (auto pos = m_items.GetStartPosition(); pos;)
        m_items.GetNextNode(pos)->value->position = 0;
}

void CMediaPlayWave::SetWaveVolume(CMediaWaveEntry* entry, int v)
{
    v = std::clamp(v, -100, 100);
    if (entry) {
        // A nonzero volume takes a lone wave off the encoded-frame path at the next tick, and 0
        // puts it back in replace mode.
        if (CPlayWaveItem* item = m_items.Lookup(KeyOf(entry)))
            item->volume = v;
        return;
    }
    for (auto pos = m_items.GetStartPosition(); pos;)
        m_items.GetNextNode(pos)->value->volume = v;
}

bool CMediaPlayWave::TakeBlock(CPlayWaveItem& item, std::int16_t* out)
{
    const CMediaWave* wave = item.entry->wave;
    if (!HasBlock(item, wave->GetLength()))
        return false;
    std::memcpy(out, wave->GetData() + item.position, kBlockBytes);
    // Scaling works in place on the copy, so the wave's data stays unchanged for other users.
    ScalePcm(out, out, kBlockSamples, item.volume);
    MoveOn(item, wave->GetLength());
    return true;
}

// Follows the same position rules as TakeBlock, so an item can change between encoded frames and
// PCM blocks without a jump.
bool CMediaPlayWave::AdvanceBlock(CPlayWaveItem& item)
{
    const int length = item.entry->wave->GetLength();
    if (!HasBlock(item, length))
        return false;
    MoveOn(item, length);
    return true;
}

void CMediaPlayWave::ReportWrap(CPlayWaveItem& item)
{
    // Clearing the flag first makes each return to the start reported once.
    item.wrapped = false;
    ReportWaveWrapped(item.entry->wave);
}

void CMediaPlayWave::EndItem(CPlayWaveItem* item)
{
    CMediaWave* wave = item->entry->wave;
    RemoveItem(item);
    ReportWaveRemoved(wave);
}

void CMediaPlayWave::TickPlayWave()
{
    if (m_items.IsEmpty())
        return;
    const bool replace = m_playMode == kModeReplace;

    if (m_items.GetCount() == 1) {
        auto pos = m_items.GetStartPosition();
        CPlayWaveItem* item = m_items.GetNextNode(pos)->value;
        if (item->volume == 0 && replace) {
            // This path does not move the item itself, so an end or wrap seen here was left by an
            // earlier step and is handled before the next frame is sent.
            if (!item->playing) {
                EndItem(item);
                return;
            }
            if (item->wrapped)
                ReportWrap(*item);
            SendNextEncodedFrame(*item);
            return;
        }
        std::int16_t block[kBlockSamples];
        if (TakeBlock(*item, block)) {
            if (item->wrapped)
                ReportWrap(*item);
            if (replace)
                OutputBlockReplace(block, kBlockBytes);
            else
                OutputBlockMix(block, kBlockBytes);
        }
        // TakeBlock can return true and still end the item, so this test stands outside the branch
        // and the final block goes out before the removal.
        if (!item->playing)
            EndItem(item);
        return;
    }

    std::int16_t mix[kBlockSamples] = {};
    bool any = false;
    // Items that end are reported after the mixed block went out, so that
    // the last block still meets the encoder and the pipe flag of a playing
    // list.
    std::vector<CPlayWaveItem*> ended;
    for (auto pos = m_items.GetStartPosition(); pos;) {
        CPlayWaveItem* item = m_items.GetNextNode(pos)->value;
        std::int16_t block[kBlockSamples];
        if (TakeBlock(*item, block)) {
            CQuorSysUtil::MixPCM16(mix, block, kBlockBytes, mix);
            any = true;
        }
        if (!item->playing)
            ended.push_back(item);
        else if (item->wrapped)
            ReportWrap(*item);
    }
    // When no item had a block left, nothing goes out, rather than a block of silence.
    if (any) {
        if (replace)
            OutputBlockReplace(mix, kBlockBytes);
        else
            OutputBlockMix(mix, kBlockBytes);
    }
    for (CPlayWaveItem* item : ended)
        EndItem(item);
}

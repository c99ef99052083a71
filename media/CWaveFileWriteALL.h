#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "platform/UniqueFd.h"

namespace WaveRecordFormat {
struct Format;
}

// Writers of recordings into WAV files, one class per recording type. The
// header's size fields are rewritten after every write, so the file on disk
// is a complete WAV file between any two writes. A writer belongs to one
// thread at a time (the recording task's worker).
class CWaveFileWriteALL {
public:
    CWaveFileWriteALL(const CWaveFileWriteALL&) = delete;
    CWaveFileWriteALL& operator=(const CWaveFileWriteALL&) = delete;
    virtual ~CWaveFileWriteALL();                   // closes first

    // The writer of the type; every unknown type gets the mono PCM writer.
    static std::unique_ptr<CWaveFileWriteALL> Create(int type);

    // An existing file is continued when it starts with this writer's own
    // header (its audio is kept and the new audio follows it); an empty
    // file, or a missing one (created), starts with a fresh header. Any other
    // file is refused, as is one that another writer has open: appending to
    // it would leave a file whose header misdescribes part of its audio.
    virtual bool Open(const char* fileName);
    // n bytes of 16-bit PCM per direction.
    virtual void WriteLegs(const std::uint8_t* received, const std::uint8_t* sent, int n);
    // One block: as it is in mono, on both channels in stereo.
    virtual void WriteOne(const std::uint8_t* block, int n);
    virtual void Close();

    int GetType() const;
    bool IsOpen() const { return m_file.IsValid(); }
    // Audio bytes in the file, as its header states them.
    std::int64_t GetDataLength() const { return m_dataLength; }

protected:
    explicit CWaveFileWriteALL(int type);

private:
    void Append(const std::vector<std::uint8_t>& bytes);

    const WaveRecordFormat::Format& m_format;
    quor::platform::CUniqueFd m_file;
    std::int64_t m_dataLength = 0;
    CMediaCodecPool::Handle m_pool;                 // G.711 formats only
    std::vector<std::uint8_t> m_scratch;
};

class CWaveFileWrite8K1CHPCM : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K1CHPCM() : CWaveFileWriteALL(0) {}
};
class CWaveFileWrite8K2CHPCM : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K2CHPCM() : CWaveFileWriteALL(1) {}
};
class CWaveFileWrite8K1CHG711U : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K1CHG711U() : CWaveFileWriteALL(2) {}
};
class CWaveFileWrite8K2CHG711U : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K2CHG711U() : CWaveFileWriteALL(3) {}
};
class CWaveFileWrite8K1CHG711A : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K1CHG711A() : CWaveFileWriteALL(4) {}
};
class CWaveFileWrite8K2CHG711A : public CWaveFileWriteALL {
public:
    CWaveFileWrite8K2CHG711A() : CWaveFileWriteALL(5) {}
};

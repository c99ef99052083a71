#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/CMediaCodecPool.h"
#include "runtime/CQuorByteBuffer.h"

class CQuorDataBlock;
namespace WaveRecordFormat {
struct Format;
}

// Writers of recordings into WAV images in memory, one class per recording
// type: the same bytes a file writer of the type would write to a new file.
// The image's size fields are right after every write. One thread at a time.
class CWaveMemWriteALL {
public:
    CWaveMemWriteALL(const CWaveMemWriteALL&) = delete;
    CWaveMemWriteALL& operator=(const CWaveMemWriteALL&) = delete;
    virtual ~CWaveMemWriteALL();                    // closes first

    // The writer of the type; every unknown type gets the mono PCM writer.
    static std::unique_ptr<CWaveMemWriteALL> Create(int type);

    // Starts a new image holding only the header; always true.
    virtual bool Open();
    virtual void WriteLegs(const std::uint8_t* received, const std::uint8_t* sent, int n);
    virtual void WriteOne(const std::uint8_t* block, int n);
    // Frees the image.
    virtual void Close();
    // A copy of the whole image (header and audio), tagged with the writer's
    // type; false, with out left alone, when not open.
    virtual bool TakeImage(CQuorDataBlock& out);

    int GetType() const;
    bool IsOpen() const { return m_open; }
    int GetDataLength() const { return m_dataLength; }

protected:
    explicit CWaveMemWriteALL(int type);

private:
    void Append(const std::vector<std::uint8_t>& bytes);

    const WaveRecordFormat::Format& m_format;
    CQuorByteBuffer m_image;
    bool m_open = false;
    int m_dataLength = 0;
    CMediaCodecPool::Handle m_pool;                 // G.711 formats only
    std::vector<std::uint8_t> m_scratch;
};

class CWaveMemWrite8K1CHPCM : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K1CHPCM() : CWaveMemWriteALL(0) {}
};
class CWaveMemWrite8K2CHPCM : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K2CHPCM() : CWaveMemWriteALL(1) {}
};
class CWaveMemWrite8K1CHG711U : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K1CHG711U() : CWaveMemWriteALL(2) {}
};
class CWaveMemWrite8K2CHG711U : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K2CHG711U() : CWaveMemWriteALL(3) {}
};
class CWaveMemWrite8K1CHG711A : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K1CHG711A() : CWaveMemWriteALL(4) {}
};
class CWaveMemWrite8K2CHG711A : public CWaveMemWriteALL {
public:
    CWaveMemWrite8K2CHG711A() : CWaveMemWriteALL(5) {}
};

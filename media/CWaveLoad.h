#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

class CQuorDataBlock;

// The only sample format a wave may carry: 16-bit 8 kHz mono PCM.
struct CWaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

// A chunk as found in the file: its id, where its body starts and how long
// the body claims to be.
struct CWaveChunk {
    char id[4] = {};
    std::uint32_t size = 0;
    std::int64_t bodyOffset = 0;
};

// Reads the samples of a WAV image held in memory. Not meeting the image
// rules is not an error: the caller then plays the whole block as raw PCM.
class CWaveMemRead {
public:
    // True when the block is a WAV image of the accepted kind; the samples
    // then lie at GetData() for GetLength() bytes, inside the block (which
    // must outlive this reader).
    bool Parse(const std::uint8_t* data, int length);

    const std::uint8_t* GetData() const { return m_data; }
    int GetLength() const { return m_length; }

private:
    const std::uint8_t* m_data = nullptr;
    int m_length = 0;
};

// Reads the "data" chunk of a WAV file through our own RIFF reader. Chunks
// may come in any order with any others between them; every size is checked
// against the file before anything is read, so a damaged file is refused
// instead of read past.
class CWaveFileRead {
public:
    CWaveFileRead() = default;
    CWaveFileRead(const CWaveFileRead&) = delete;
    CWaveFileRead& operator=(const CWaveFileRead&) = delete;
    ~CWaveFileRead() { Close(); }

    // 0, or 206 (cannot open), 207 (not a readable RIFF/WAVE file) or 208
    // (a format other than 16-bit 8 kHz mono PCM). On failure the file is
    // closed and no data is kept.
    int Read(const char* fileName);
    void Close();

    const std::uint8_t* GetData() const { return m_data.get(); }
    int GetLength() const { return m_length; }
    const CWaveFormat& GetFormat() const { return m_format; }
    int GetError() const { return m_error; }

private:
    int Fail(int error);
    // Finds the first chunk of that id among the chunks of the RIFF body,
    // each whole inside the body and the file.
    bool Descend(const char id[4], CWaveChunk& chunk);
    bool ReadAt(std::int64_t offset, void* buffer, std::size_t n);

    std::FILE* m_file = nullptr;
    std::int64_t m_fileSize = 0;
    CWaveChunk m_riff;
    CWaveChunk m_dataChunk;
    CWaveFormat m_format;
    std::unique_ptr<std::uint8_t[]> m_data;
    int m_length = 0;
    int m_error = 0;
};

// The loader of one wave: a memory image when one is given, else a file.
class CWaveLoad {
public:
    // The samples come from the memory block when it is not empty, else from
    // the file. False with GetError() 206, 207 or 208.
    bool Load(const char* fileName, const CQuorDataBlock& memory);

    // The samples as read, before any padding; they live as long as this loader.
    const std::uint8_t* GetData() const { return m_data; }
    int GetLength() const { return m_length; }
    int GetError() const { return m_error; }

private:
    std::unique_ptr<CWaveMemRead> m_memRead;
    std::unique_ptr<CWaveFileRead> m_fileRead;
    const std::uint8_t* m_data = nullptr;
    int m_length = 0;
    int m_error = 0;
};

#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Builds WAV images chunk by chunk, so that tests can put chunks in any
// order, give them wrong sizes or cut the file short.
class WavBuilder {
public:
    using Bytes = std::vector<std::uint8_t>;

    static void Put16(Bytes& b, std::uint16_t v)
    {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    static void Put32(Bytes& b, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    static Bytes Fmt(std::uint16_t tag = 1, std::uint16_t channels = 1, std::uint32_t rate = 8000,
                     std::uint16_t bits = 16)
    {
        Bytes b;
        const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
        Put16(b, tag);
        Put16(b, channels);
        Put32(b, rate);
        Put32(b, rate * align);
        Put16(b, align);
        Put16(b, bits);
        return b;
    }

    // A chunk with its id, the given size field (the body's length unless
    // told otherwise) and the pad byte after an odd body.
    WavBuilder& Chunk(const char* id, const Bytes& body, std::int64_t sizeField = -1, bool pad = true)
    {
        m_body.insert(m_body.end(), id, id + 4);
        Put32(m_body, static_cast<std::uint32_t>(sizeField >= 0 ? sizeField : static_cast<std::int64_t>(body.size())));
        m_body.insert(m_body.end(), body.begin(), body.end());
        if (pad && (body.size() & 1))
            m_body.push_back(0);
        return *this;
    }
    WavBuilder& Raw(const Bytes& bytes)
    {
        m_body.insert(m_body.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // "RIFF" size "WAVE" and the chunks; riffSize -1 gives the true size.
    Bytes Build(std::int64_t riffSize = -1) const
    {
        Bytes b{'R', 'I', 'F', 'F'};
        Put32(b, static_cast<std::uint32_t>(riffSize >= 0 ? riffSize : static_cast<std::int64_t>(m_body.size() + 4)));
        b.insert(b.end(), {'W', 'A', 'V', 'E'});
        b.insert(b.end(), m_body.begin(), m_body.end());
        return b;
    }

private:
    Bytes m_body;
};

// PCM bytes of a recognisable ramp, so a shifted or cut copy shows.
inline std::vector<std::uint8_t> RampPcm(int bytes)
{
    std::vector<std::uint8_t> b(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

// A temporary directory removed with its files at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/quor-wave-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        m_path = made ? made : "/tmp";
    }
    ~TempDir()
    {
        for (const auto& f : m_files)
            std::remove(f.c_str());
        ::rmdir(m_path.c_str());
    }
    std::string File(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        std::string path = File(name);
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

#pragma once
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorString.h"
#include "runtime/CQuorThreadUILib.h"

namespace quor_test {

// One event as a line of text, "OnName(arg,arg,...)", so tables of expected
// events compare as strings. Texts print in quotes (a null text as null),
// flags as 0/1, a WAV image as its length and bytes.
inline void AppendArg(std::ostringstream& out, const char* text)
{
    if (text)
        out << '"' << text << '"';
    else
        out << "null";
}
inline void AppendArg(std::ostringstream& out, bool flag) { out << (flag ? 1 : 0); }
inline void AppendArg(std::ostringstream& out, const CQuorDataBlock& wav)
{
    out << "wav" << wav.GetLength() << ':';
    for (int i = 0; i < wav.GetLength(); ++i)
        out << static_cast<int>(wav.GetData()[i]) << (i + 1 < wav.GetLength() ? "." : "");
}
// Object arguments (out-texts, buffers) print as their address: the test
// checks that the caller's own object arrived.
template <class T>
void AppendArg(std::ostringstream& out, T* object)
{
    out << '@' << static_cast<const void*>(object);
}
inline void AppendArg(std::ostringstream& out, const CQuorString& text) { AppendArg(out, text.GetBuffer()); }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
void AppendArg(std::ostringstream& out, T value)
{
    out << static_cast<long long>(value);
}

template <class... A>
std::string EventText(const char* name, const A&... args)
{
    std::ostringstream out;
    out << name << '(';
    bool first = true;
    ((out << (first ? "" : ","), AppendArg(out, args), first = false), ...);
    out << ')';
    return out.str();
}

// The events a receiver saw, with the name of the thread each arrived on.
class EventLog {
public:
    template <class... A>
    void Add(const char* name, const A&... args)
    {
        std::string line = EventText(name, args...);
        std::string thread = CQuorThreadUILib::GetCurrentThreadName().GetBuffer();
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_threads.push_back(std::move(thread));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> Threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_threads.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_threads;
};

}  // namespace quor_test

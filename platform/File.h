#pragma once
#include <cstdint>

#include "platform/UniqueFd.h"

namespace quor::platform {

// Plain file access for writers that keep a file open and patch its header
// in place (the recording WAV files). Offsets and counts are bytes.

// Opens for writing, creating the file (mode 0644) when missing, and takes an
// exclusive lock on it, so a second writer of the same file fails here
// instead of interleaving its data. Invalid on any failure.
CUniqueFd OpenFileForExclusiveWrite(const char* path);
// Opens an existing file for reading; invalid on failure.
CUniqueFd OpenFileForRead(const char* path);
// The file's size; false when it cannot be read.
bool GetFileSize(int fd, std::int64_t& size);
// Writes all n bytes at the offset unless the file refuses; the count written.
std::int64_t WriteFileAt(int fd, const void* data, std::int64_t n, std::int64_t offset);
// Reads up to n bytes at the offset; the count read (short at the end of the file).
std::int64_t ReadFileAt(int fd, void* data, std::int64_t n, std::int64_t offset);

}  // namespace quor::platform

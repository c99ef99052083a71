#pragma once
#include <cstddef>

namespace quor::platform {

// Fills the buffer from the kernel's secure random source (getrandom), the
// one source of every key, nonce and GUID of the tree. False only when the
// source fails outright; the buffer's contents are then unusable.
bool SecureRandomBytes(void* buffer, std::size_t size);

}  // namespace quor::platform

#pragma once
#include <cstddef>
#include <string>

// What a GUI or console program needs of its own process: a file only its
// owner can reach, and the request to terminate as an fd a loop can watch.
namespace quor::platform {

enum class PrivateFileStatus {
    Ok,
    CannotOpen,        // missing, or no permission
    NotRegularFile,
    NotOwner,          // owned by another user than the effective one
    OpenToOthers,      // group or others have some access to it
    TooLarge,
    ReadFailed,
};

// Reads a whole file that holds secrets: it must be a regular file owned by
// the effective user, with no permission bits for group or others, and at
// most maxBytes long. The checks run on the opened file, so a rename between
// check and read cannot swap it.
PrivateFileStatus ReadPrivateFile(const char* path, std::size_t maxBytes, std::string& out);
// A short English explanation of a status, for the user.
const char* PrivateFileStatusText(PrivateFileStatus status);

// Installs, once per process, handlers for SIGTERM and SIGINT that make the
// returned fd readable; -1 when that fails. Every thread may take the signal:
// the handler only signals the fd.
int TerminationRequestFd();
// Reads the fd back to not readable.
void ClearTerminationRequest();

}  // namespace quor::platform

/*
 * Connects clients and servers within the process through socket pairs, matched by name in a
 * shared registry. Create makes a pair, keeps one end and parks the other in the name's entry,
 * where ConnectNamedPipe takes it; Renew replaces the pair for the next client. WaitNamedPipe
 * sleeps on the registry's condition variable until an end is parked or the server goes. The
 * registry mutex guards the map and the fields of every entry.
 */
#include "platform/NamedPipe.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>

namespace quor::platform {

namespace {

constexpr char kPrefix[] = "\\\\.\\pipe\\";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kMaxNameLength = 256;

// The key of a name, or empty when the name is not one.
std::string FoldName(const char* name)
{
    if (!name)
        return {};
    const std::size_t length = std::strlen(name);
    // The prefix has 9 characters, so lengths from 10 to 256 pass: at least one character must
    // follow it.
    if (length <= kPrefixLength || length > kMaxNameLength)
        return {};
    std::string key(name, length);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (key.compare(0, kPrefixLength, kPrefix) != 0)
        return {};
    if (key.find('\\', kPrefixLength) != std::string::npos)
        return {};
    return key;
}

}  // namespace

// Shared by the server, the registry and waiting clients, so a waiter can still read closed after
// the server has gone.
struct CNamedPipeServer::Entry {
    // The client's end of the current connection while no client took it.
    CUniqueFd freeClientEnd;
    bool closed = false;
    int waiters = 0;
};

namespace {

struct Registry {
    std::mutex mutex;
    // One condition serves all names, so changes use notify_all and each waiter checks its own
    // entry again.
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<CNamedPipeServer::Entry>> byName;
};

Registry& GetRegistry()
{
    static Registry* registry = new Registry;    // outlives every static destructor
    return *registry;
}

bool MakePair(CUniqueFd& serverEnd, CUniqueFd& clientEnd, int& error)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) {
        error = errno;
        return false;
    }
    serverEnd.Reset(sv[0]);
    clientEnd.Reset(sv[1]);
    return true;
}

}  // namespace

CNamedPipeServer::CNamedPipeServer(std::shared_ptr<Entry> entry, CUniqueFd serverEnd)
    : m_entry(std::move(entry)), m_serverEnd(std::move(serverEnd))
{
}

std::unique_ptr<CNamedPipeServer> CNamedPipeServer::Create(const char* name, int& error)
{
    const std::string key = FoldName(name);
    if (key.empty()) {
        error = EINVAL;
        return nullptr;
    }
    CUniqueFd serverEnd, clientEnd;
    if (!MakePair(serverEnd, clientEnd, error))
        return nullptr;
    auto entry = std::make_shared<Entry>();
    entry->freeClientEnd = std::move(clientEnd);
    Registry& registry = GetRegistry();
    {
        std::lock_guard lock(registry.mutex);
        // emplace leaves an existing entry untouched, so a second server for the name fails and
        // its new pair is closed on return.
        if (!registry.byName.emplace(key, entry).second) {
            error = EEXIST;
            return nullptr;
        }
    }
    registry.changed.notify_all();
    return std::unique_ptr<CNamedPipeServer>(new CNamedPipeServer(std::move(entry), std::move(serverEnd)));
}

CNamedPipeServer::~CNamedPipeServer()
{
    Registry& registry = GetRegistry();
    CUniqueFd freeEnd;
    {
        std::lock_guard lock(registry.mutex);
        // Searched by entry because the server does not keep its name.
        for (auto it = registry.byName.begin(); it != registry.byName.end(); ++it) {
            if (it->second == m_entry) {
                registry.byName.erase(it);
                break;
            }
        }
        m_entry->closed = true;
        // Moved out so that the descriptor is closed after the lock is released.
        freeEnd = std::move(m_entry->freeClientEnd);
    }
    registry.changed.notify_all();
}

bool CNamedPipeServer::Renew(int& error)
{
    // The old connection ends first, so that a client never meets a server
    // end that is about to go.
    m_serverEnd.Reset();
    CUniqueFd serverEnd, clientEnd;
    if (!MakePair(serverEnd, clientEnd, error))
        return false;
    m_serverEnd = std::move(serverEnd);
    Registry& registry = GetRegistry();
    CUniqueFd oldFree;
    {
        std::lock_guard lock(registry.mutex);
        // If no client took the previous end, it is swapped out here and closed after the lock is
        // released.
        oldFree = std::exchange(m_entry->freeClientEnd, std::move(clientEnd));
    }
    registry.changed.notify_all();
    return true;
}

CUniqueFd ConnectNamedPipe(const char* name, int& error)
{
    const std::string key = FoldName(name);
    if (key.empty()) {
        error = EINVAL;
        return CUniqueFd();
    }
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byName.find(key);
    if (it == registry.byName.end()) {
        error = ENOENT;
        return CUniqueFd();
    }
    if (!it->second->freeClientEnd.IsValid()) {
        error = EBUSY;
        return CUniqueFd();
    }
    CUniqueFd end = std::move(it->second->freeClientEnd);
    // A fresh pair always has room for one empty message; under the lock, so
    // that the server cannot renew between the take and the announcement.
    if (::send(end.Get(), "", 0, MSG_NOSIGNAL) != 0) {
        error = errno;
        return CUniqueFd();
    }
    return end;
}

bool WaitNamedPipe(const char* name, int timeoutMs, int& error)
{
    const std::string key = FoldName(name);
    if (key.empty()) {
        error = EINVAL;
        return false;
    }
    Registry& registry = GetRegistry();
    std::unique_lock lock(registry.mutex);
    auto it = registry.byName.find(key);
    if (it == registry.byName.end()) {
        error = ENOENT;
        return false;
    }
    // The wait releases the lock, and the server may erase the map entry meanwhile, so the
    // iterator cannot be used afterwards. A new server under the same name has another entry: this
    // waiter still ends with ENOENT.
    std::shared_ptr<CNamedPipeServer::Entry> entry = it->second;
    ++entry->waiters;
    registry.changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const bool woken = registry.changed.wait_until(lock, deadline, [&] {
        return entry->closed || entry->freeClientEnd.IsValid();
    });
    --entry->waiters;
    // Tested before woken, because the predicate also holds when the server has closed.
    if (entry->closed) {
        error = ENOENT;
        return false;
    }
    if (!woken) {
        error = ETIMEDOUT;
        return false;
    }
    // Success reserves nothing: another client may take the end first, and ConnectNamedPipe then
    // reports EBUSY.
    return true;
}

int CountNamedPipeWaiters(const char* name)
{
    const std::string key = FoldName(name);
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byName.find(key);
    // A bad name folds to the empty key, which Create does not register, so it counts 0.
    return it == registry.byName.end() ? 0 : it->second->waiters;
}

}  // namespace quor::platform

#include "platform/Thread.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quor::platform {

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t must fit the stored handle");

ThreadId CurrentThreadId()
{
    return static_cast<ThreadId>(pthread_self());
}

struct CThread::Start_ {
    CThread* self;
    std::string osName;
    std::function<void()> body;
};

CThread::~CThread()
{
    if (m_joinable && !IsCurrent())
        Join();
}

std::string CThread::OsName(const char* fullName)
{
    std::string name = fullName ? fullName : "";
    if (name.size() <= 15)
        return name;
    std::size_t cut = 15;
    // Back up over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

void* CThread::Entry(void* arg)
{
    std::unique_ptr<Start_> start(static_cast<Start_*>(arg));
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!start->osName.empty())
        pthread_setname_np(pthread_self(), start->osName.c_str());
    // The starter stores the id too, but only once pthread_create has
    // returned; the body may ask IsCurrent before that.
    start->self->m_id.store(CurrentThreadId(), std::memory_order_release);
    start->self->m_kernelId.store(static_cast<int>(::gettid()), std::memory_order_release);
    std::function<void()> body = std::move(start->body);
    start.reset();
    body();
    return nullptr;
}

bool CThread::Start(const char* name, std::size_t stackSize, std::function<void()> body)
{
    if (m_joinable) {
        errno = EBUSY;
        return false;
    }
    if (stackSize == 0)
        stackSize = kDefaultStackSize;
    const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    stackSize = (stackSize + page - 1) / page * page;
    if (stackSize < static_cast<std::size_t>(PTHREAD_STACK_MIN))
        stackSize = PTHREAD_STACK_MIN;

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    rc = pthread_attr_setstacksize(&attr, stackSize);
    const std::string osName = OsName(name);
    auto* start = new Start_{this, osName, std::move(body)};
    pthread_t handle{};
    if (rc == 0)
        rc = pthread_create(&handle, &attr, &CThread::Entry, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        errno = rc;
        return false;
    }
    // Named here as well, so that the thread carries its name once Start has
    // returned, whether or not it has run yet: what lists the threads (reports,
    // the tests' leak checks) would otherwise see the process's name on it.
    if (!osName.empty())
        pthread_setname_np(handle, osName.c_str());
    m_handle = static_cast<unsigned long>(handle);
    m_joinable = true;
    m_id.store(static_cast<ThreadId>(handle), std::memory_order_release);
    return true;
}

void CThread::Join()
{
    if (!m_joinable)
        return;
    pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    m_joinable = false;
    m_id.store(0, std::memory_order_release);
    m_kernelId.store(0, std::memory_order_release);
}

bool CThread::IsCurrent() const
{
    const ThreadId id = GetId();
    return id != 0 && id == CurrentThreadId();
}

void CThread::SetPriorityHighest()
{
    const int tid = m_kernelId.load(std::memory_order_acquire);
    if (tid == 0)
        return;
    // Two nice steps above normal, as far as the process's limits allow.
    for (int nice = -2; nice < 0; ++nice) {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
            return;
    }
}

}  // namespace quor::platform

#include "runtime/CQuorThreadArena.h"

#include "platform/StackBounds.h"
#include "runtime/CQuorSysUtil.h"

#include <cstdlib>
#include <new>

// Under AddressSanitizer the arena's unused memory is poisoned: a reset
// poisons everything the last job took, so text that outlives its job (a
// pointer kept into the arena past the reset) is reported at its first use
// instead of silently reading the next job's bytes.
#if defined(__SANITIZE_ADDRESS__)
#define QUOR_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ARENA_POISON 1
#endif
#endif
#ifdef QUOR_ARENA_POISON
#include <sanitizer/asan_interface.h>
#define QUOR_ARENA_HIDE(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUOR_ARENA_SHOW(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUOR_ARENA_HIDE(p, n) ((void)(p), (void)(n))
#define QUOR_ARENA_SHOW(p, n) ((void)(p), (void)(n))
#endif

// The header keeps the payload aligned: the block's memory starts right after it.
struct alignas(CQuorThreadArena::kAlign) CQuorThreadArena::Block {
    Block* next;
};

namespace {

// One thread-local record, so a pooled allocation costs one TLS lookup
// (position-independent code reaches thread-locals through a call).
struct ThreadState {
    CQuorThreadArena* current = nullptr;
    bool stackKnown = false;
    bool stackValid = false;
    QuorStackBounds stack;
};
thread_local ThreadState t_state;

// Rounds up to the arena's alignment; false when the size cannot be represented.
bool RoundSize(int n, std::size_t& out)
{
    if (n < 0)
        return false;
    std::size_t size = static_cast<std::size_t>(n == 0 ? 1 : n);
    out = (size + CQuorThreadArena::kAlign - 1) & ~(CQuorThreadArena::kAlign - 1);
    return true;
}

} // namespace

CQuorThreadArena::~CQuorThreadArena()
{
    ThreadState& t = t_state;
    if (t.current == this)
        t.current = nullptr;
    FreeAll();
}

CQuorThreadArena::Block* CQuorThreadArena::NewBlock(std::size_t size)
{
    void* p = std::malloc(sizeof(Block) + size);
    if (!p)
        throw std::bad_alloc();
    Block* b = static_cast<Block*>(p);
    b->next = nullptr;
    return b;
}

void* CQuorThreadArena::Alloc(int n)
{
    std::size_t size;
    if (!RoundSize(n, size))
        return nullptr;
    if (m_current && m_used + size <= m_capacity) {
        char* p = reinterpret_cast<char*>(m_current + 1) + m_used;
        m_used += size;
        QUOR_ARENA_SHOW(p, size);
        return p;
    }
    Block* b = NewBlock(size);
    if (m_current) {
        if (m_fullTail)
            m_fullTail->next = m_current;
        else
            m_fullHead = m_current;
        m_fullTail = m_current;
        ++m_fullCount;
    }
    // The new block is exactly full: every further overflow of this cycle gets
    // a block of its own, and the next reset merges them all.
    m_current = b;
    m_total += size;
    m_capacity = size;
    m_used = size;
    return b + 1;
}

void CQuorThreadArena::Reset()
{
    if (m_total == 0)
        return;
    ++m_resets;
    if (m_resets > kMaxResets || m_total > kMaxTotal) {
        FreeAll();
        m_resets = 0;
        return;
    }
    if (m_fullCount != 0) {
        const std::uint64_t size = m_total;
        FreeAll();
        m_current = NewBlock(static_cast<std::size_t>(size));
        m_capacity = m_total = size;
        m_used = 0;
        QUOR_ARENA_HIDE(m_current + 1, m_capacity);
        return;
    }
    m_used = 0;
    QUOR_ARENA_HIDE(m_current + 1, m_capacity);
}

void CQuorThreadArena::FreeAll()
{
    for (Block* b = m_fullHead; b;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    if (m_current)
        QUOR_ARENA_SHOW(m_current + 1, m_capacity);   // back to malloc as it came
    std::free(m_current);
    m_fullHead = m_fullTail = nullptr;
    m_fullCount = 0;
    m_current = nullptr;
    m_capacity = m_used = m_total = 0;
}

void* CQuorThreadArena::AllocCurrent(int n)
{
    CQuorThreadArena* arena = t_state.current;
    return arena ? arena->Alloc(n) : nullptr;
}

CQuorThreadArena* CQuorThreadArena::Current()
{
    return t_state.current;
}

void CQuorThreadArena::SetCurrent(CQuorThreadArena* arena)
{
    t_state.current = arena;
}

// --- pooled buffers

namespace {

bool OnStack(ThreadState& t, const void* address)
{
    if (!t.stackKnown) {
        t.stackValid = QuorGetCurrentStackBounds(t.stack);
        t.stackKnown = true;
    }
    if (!t.stackValid)
        return false;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= t.stack.low && a < t.stack.high;
}

} // namespace

bool CQuorSysUtil::IsOnCurrentStack(const void* address)
{
    return OnStack(t_state, address);
}

void* CQuorSysUtil::PoolAlloc(const void* owner, unsigned n)
{
    return PoolAllocAligned(owner, n, 1);
}

void* CQuorSysUtil::PoolAllocAligned(const void* owner, unsigned n, unsigned align)
{
    if (align == 0 || align > CQuorThreadArena::kAlign || (align & (align - 1)) != 0)
        align = CQuorThreadArena::kAlign;
    const std::uint64_t size = std::uint64_t(n) + align;
    if (size > 0x7fffffffu)
        throw std::bad_alloc();
    // Arena and heap blocks both start on a 16-byte boundary, so a header of
    // align bytes leaves the payload aligned.
    unsigned char* block = nullptr;
    unsigned char tag = static_cast<unsigned char>(align);
    // Only the current thread's stack check matters: a string on the stack of
    // a thread with an arena is a short-lived value of the current job.
    ThreadState& t = t_state;
    if (t.current && OnStack(t, owner)) {
        block = static_cast<unsigned char*>(t.current->Alloc(static_cast<int>(size)));
        if (block)
            tag = 0;
    }
    if (!block) {
        block = static_cast<unsigned char*>(std::malloc(size));
        if (!block)
            throw std::bad_alloc();
    }
    unsigned char* p = block + align;
    p[-1] = tag;
    return p;
}

void CQuorSysUtil::PoolFree(void* p)
{
    if (!p)
        return;
    unsigned char* q = static_cast<unsigned char*>(p);
    const unsigned char tag = q[-1];
    if (tag != 0)
        std::free(q - tag);
}

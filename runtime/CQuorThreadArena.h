#pragma once
#include <cstddef>
#include <cstdint>

// Scratch memory of one thread: a bump allocator that the thread loop resets
// before every job, completion batch and signalled wait handle. After a job
// that overflowed into several blocks, the next reset merges them into one
// block of the total size, so a thread settles on one block sized by its
// busiest job. The whole arena is released at a reset once the total passes
// 8,000,000 bytes or after 40,000,000 resets.
//
// Every size is rounded up to kAlign so that any record may be placed in the
// memory handed out.
//
// Used by its own thread only. Memory from it must not cross threads and must
// not be kept past the current job.
class CQuorThreadArena {
public:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::uint64_t kMaxTotal = 8000000;
    static constexpr std::uint64_t kMaxResets = 40000000;

    CQuorThreadArena() = default;
    ~CQuorThreadArena();                    // frees every block; unbinds itself if current
    CQuorThreadArena(const CQuorThreadArena&) = delete;
    CQuorThreadArena& operator=(const CQuorThreadArena&) = delete;

    // n bytes, aligned to kAlign; null for a negative n. Throws std::bad_alloc
    // when the heap is exhausted.
    void* Alloc(int n);
    // Reclaims everything handed out. Only the outermost dispatch of the
    // thread loop may call it: memory held by a frame that spans jobs (the
    // thread's entry, the loop itself, a nested message pump) would be reused.
    void Reset();
    // Frees every block; total, capacity and used become 0. The reset count
    // is left alone.
    void FreeAll();

    // Alloc on the calling thread's arena; null when the thread has none.
    static void* AllocCurrent(int n);
    static CQuorThreadArena* Current();
    // Binds an arena to the calling thread (null unbinds). The framework
    // thread binds its arena at start and unbinds it at teardown.
    static void SetCurrent(CQuorThreadArena* arena);

    // For tests and reports.
    std::uint64_t GetCapacity() const { return m_capacity; }
    std::uint64_t GetUsed() const { return m_used; }
    std::uint64_t GetTotal() const { return m_total; }
    std::uint64_t GetResetCount() const { return m_resets; }
    void SetResetCount(std::uint64_t n) { m_resets = n; }
    // Blocks held now: the current one plus the full ones.
    std::uint64_t GetBlockCount() const { return m_fullCount + (m_current ? 1 : 0); }

private:
    struct Block;
    Block* NewBlock(std::size_t size);

    Block* m_current = nullptr;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_used = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_resets = 0;
    Block* m_fullHead = nullptr;
    Block* m_fullTail = nullptr;
    std::uint64_t m_fullCount = 0;
};

// Owns an arena and binds it to the calling thread for its scope, restoring
// the previous binding afterwards. For tests and threads outside the
// framework that still want stack strings to use an arena.
class CQuorScopedArena {
public:
    CQuorScopedArena() : m_previous(CQuorThreadArena::Current()) { CQuorThreadArena::SetCurrent(&m_arena); }
    ~CQuorScopedArena() { CQuorThreadArena::SetCurrent(m_previous); }
    CQuorScopedArena(const CQuorScopedArena&) = delete;
    CQuorScopedArena& operator=(const CQuorScopedArena&) = delete;

    CQuorThreadArena& Get() { return m_arena; }
    CQuorThreadArena* operator->() { return &m_arena; }

private:
    CQuorThreadArena* m_previous;
    CQuorThreadArena m_arena;
};

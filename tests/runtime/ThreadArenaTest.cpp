/*
 * Exercises a per-thread bump arena and the pool allocator and strings that draw on it. The first
 * tests drive an arena object directly and follow its counters from allocation through Reset or
 * FreeAll. The later ones bind an arena to the thread with CQuorScopedArena and read the byte in
 * front of a returned pointer to tell arena memory from heap memory. The binding belongs to one
 * thread, which short-lived std::threads are used to show. The final test looks at poisoned bytes
 * and is skipped without AddressSanitizer.
 */
#include "runtime/CQuorString.h"
#include "runtime/CQuorSysUtil.h"
#include "runtime/CQuorThreadArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, while Clang is asked through __has_feature. That
// question sits in a nested #if because a preprocessor without the operator could not parse it on
// the same line as the defined() test.
#define QUOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_TEST_ASAN 1
#endif
#endif
#ifdef QUOR_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Rounds up to the 16-byte step in which the arena is expected to count: 100 gives 115 / 16 * 16 =
// 112, 10 gives 16, and 0 stays 0.
constexpr uint64_t Rounded(uint64_t n) { return (n + 15) / 16 * 16; }

// The argument has to be the start of a buffer, because a pointer into the middle of a text would
// read a character instead of the tag. Arena memory is expected to show 0 here, heap memory
// another value.
unsigned char Header(const char* text) { return reinterpret_cast<const unsigned char*>(text)[-1]; }

bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0; }

TEST(ThreadArena, OverflowGetsItsOwnBlockAndResetMerges)
{
    CQuorThreadArena arena;
    void* a = arena.Alloc(100);
    EXPECT_EQ(arena.GetBlockCount(), 1u);
    EXPECT_EQ(arena.GetCapacity(), Rounded(100));
    // The first block was made to fit 100 bytes, so its 112 are used up and these 10 get a block
    // of 16. Capacity and use are those of the newest block, not sums over both.
    void* b = arena.Alloc(10);
    EXPECT_EQ(arena.GetBlockCount(), 2u);
    EXPECT_EQ(arena.GetCapacity(), Rounded(10));
    EXPECT_EQ(arena.GetUsed(), Rounded(10));
    EXPECT_TRUE(Aligned(a));
    EXPECT_TRUE(Aligned(b));
    // Reset replaces the two blocks by one of 112 + 16 = 128 bytes, so the same two requests fit
    // into it next time. The pointers a and b are dead from here on.
    arena.Reset();
    EXPECT_EQ(arena.GetBlockCount(), 1u);
    EXPECT_EQ(arena.GetCapacity(), Rounded(100) + Rounded(10));
    EXPECT_EQ(arena.GetUsed(), 0u);
    void* c = arena.Alloc(100);
    void* d = arena.Alloc(10);
    EXPECT_EQ(arena.GetBlockCount(), 1u);
    EXPECT_EQ(static_cast<char*>(d) - static_cast<char*>(c), static_cast<ptrdiff_t>(Rounded(100)));
    EXPECT_TRUE(Aligned(d));
    arena.Reset();
    EXPECT_EQ(arena.GetResetCount(), 2u);
}

TEST(ThreadArena, LimitsFreeEverything)
{
    CQuorThreadArena arena;
    // Going over kMaxTotal makes no Alloc fail. The limit is applied by the next Reset, which
    // gives back the blocks instead of merging them and sets the reset count to 0.
    for (int i = 0; i < 9; ++i)
        ASSERT_NE(arena.Alloc(1000000), nullptr);
    EXPECT_GT(arena.GetTotal(), CQuorThreadArena::kMaxTotal);
    arena.Reset();
    EXPECT_EQ(arena.GetBlockCount(), 0u);
    EXPECT_EQ(arena.GetTotal(), 0u);
    EXPECT_EQ(arena.GetResetCount(), 0u);

    // Exactly at the byte limit the merge still happens.
    ASSERT_NE(arena.Alloc(4000000), nullptr);
    // 4000000 is a multiple of 16, so rounding adds nothing and the two blocks come to exactly
    // 8000000.
    ASSERT_NE(arena.Alloc(4000000), nullptr);
    arena.Reset();
    EXPECT_EQ(arena.GetCapacity(), 8000000u);

    // Presetting the counter spares the test kMaxResets real rounds. The small Alloc is needed
    // because a Reset of an empty arena does not count.
    arena.SetResetCount(CQuorThreadArena::kMaxResets);
    arena.Alloc(1);
    arena.Reset();
    EXPECT_EQ(arena.GetBlockCount(), 0u);
    EXPECT_EQ(arena.GetResetCount(), 0u);
    // The next allocation grows it again.
    EXPECT_NE(arena.Alloc(1), nullptr);
    EXPECT_EQ(arena.GetCapacity(), 16u);
}

TEST(ThreadArena, ResetWithNothingAllocatedDoesNotCount)
{
    CQuorThreadArena arena;
    arena.Reset();
    arena.Reset();
    EXPECT_EQ(arena.GetResetCount(), 0u);
    // A negative size gives null, a size of 0 still gives a pointer. FreeAll then drops the block
    // behind it, so the last Reset finds nothing and the count stays at 0.
    EXPECT_EQ(arena.Alloc(-1), nullptr);
    EXPECT_NE(arena.Alloc(0), nullptr);
    arena.FreeAll();
    arena.Reset();
    EXPECT_EQ(arena.GetResetCount(), 0u);
}

TEST(ThreadArena, CurrentBindingAndScopes)
{
    // AllocCurrent does not fall back to the heap when no arena is bound; it returns null and
    // leaves that choice to its caller.
    EXPECT_EQ(CQuorThreadArena::Current(), nullptr);
    EXPECT_EQ(CQuorThreadArena::AllocCurrent(10), nullptr);
    {
        // Scopes nest. The inner one takes over the binding and hands it back when it ends, so the
        // 10 bytes, 16 after rounding, are counted in the inner arena alone.
        CQuorScopedArena outer;
        EXPECT_EQ(CQuorThreadArena::Current(), &outer.Get());
        {
            CQuorScopedArena inner;
            EXPECT_NE(CQuorThreadArena::AllocCurrent(10), nullptr);
            EXPECT_EQ(inner->GetUsed(), 16u);
            EXPECT_EQ(outer->GetUsed(), 0u);
        }
        EXPECT_EQ(CQuorThreadArena::Current(), &outer.Get());
        // Another thread has its own (no) binding.
        void* elsewhere = reinterpret_cast<void*>(1);
        // The non-null start value shows that the other thread really stored null, and join orders
        // that write before the check.
        std::thread([&] { elsewhere = CQuorThreadArena::AllocCurrent(10); }).join();
        EXPECT_EQ(elsewhere, nullptr);
    }
    EXPECT_EQ(CQuorThreadArena::Current(), nullptr);
    {
        auto arena = std::make_unique<CQuorThreadArena>();
        CQuorThreadArena::SetCurrent(arena.get());
        // This is the reset of the unique_ptr, which destroys the arena, not the arena's own
        // Reset. Without the unbinding, Current would keep pointing at freed memory.
        arena.reset();                              // unbinds itself
        EXPECT_EQ(CQuorThreadArena::Current(), nullptr);
    }
}

TEST(PoolAlloc, StackOwnersUseTheArenaOthersTheHeap)
{
    int onStack = 0;
    static int s_static;
    auto onHeap = std::make_unique<int>(0);
    // The answer depends on the asking thread as well as on the address: onStack counts as a stack
    // address here but not for the second thread, which has a stack of its own.
    EXPECT_TRUE(CQuorSysUtil::IsOnCurrentStack(&onStack));
    EXPECT_FALSE(CQuorSysUtil::IsOnCurrentStack(onHeap.get()));
    EXPECT_FALSE(CQuorSysUtil::IsOnCurrentStack(&s_static));
    bool otherSees = true;
    std::thread([&] { otherSees = CQuorSysUtil::IsOnCurrentStack(&onStack); }).join();
    EXPECT_FALSE(otherSees);

    // Without an arena everything comes from the heap.
    auto* p = static_cast<unsigned char*>(CQuorSysUtil::PoolAlloc(&onStack, 10));
    // The tag in front of the block is 1 for the heap and 0 for the arena. PoolFree is given no
    // owner, so the pointer is all it has to tell the two apart.
    EXPECT_EQ(p[-1], 1);
    CQuorSysUtil::PoolFree(p);
    CQuorSysUtil::PoolFree(nullptr);

    CQuorScopedArena arena;
    p = static_cast<unsigned char*>(CQuorSysUtil::PoolAlloc(&onStack, 10));
    EXPECT_EQ(p[-1], 0);
    EXPECT_EQ(arena->GetUsed(), 16u);
    CQuorSysUtil::PoolFree(p);                      // nothing happens
    // The owner's address decides, not the presence of an arena: an owner on the heap gets heap
    // memory, and the arena's use stays at 16.
    p = static_cast<unsigned char*>(CQuorSysUtil::PoolAlloc(onHeap.get(), 10));
    EXPECT_EQ(p[-1], 1);
    CQuorSysUtil::PoolFree(p);
    // A tag byte in front of the data could leave it at an odd address, so a caller storing
    // two-byte units asks for an alignment of 2.
    auto* w = CQuorSysUtil::PoolAllocAligned(onHeap.get(), 6, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 2, 0u);
    CQuorSysUtil::PoolFree(w);
    EXPECT_EQ(arena->GetUsed(), 16u);
}

TEST(PoolAlloc, StringsFollowWhereTheyLive)
{
    // A heap text sits behind the head that counts the strings sharing it.
    constexpr unsigned char kStringHeapHead = 8;
    CQuorScopedArena arena;
    // Each string object is the owner of its own text. This one is a stack variable, so its text
    // comes from the arena; the one from make_unique gets a heap text.
    CQuorString stackString("on the stack");
    EXPECT_EQ(Header(stackString.GetBuffer()), 0);
    auto heapString = std::make_unique<CQuorString>("on the heap");
    EXPECT_EQ(Header(heapString->GetBuffer()), kStringHeapHead);

    // Moving an arena buffer into a heap object copies it: the heap object
    // may outlive the job.
    *heapString = std::move(stackString);
    EXPECT_EQ(Header(heapString->GetBuffer()), kStringHeapHead);
    EXPECT_STREQ(heapString->GetBuffer(), "on the stack");
    // A copy shares a heap text and never an arena one, which dies with the job.
    CQuorString stackCopy(*heapString);
    EXPECT_EQ(stackCopy.GetBuffer(), heapString->GetBuffer());
    CQuorString another("arena text");
    auto heapCopy = std::make_unique<CQuorString>(another);
    EXPECT_NE(heapCopy->GetBuffer(), another.GetBuffer());
    EXPECT_EQ(Header(heapCopy->GetBuffer()), kStringHeapHead);
    // The vector is a stack variable but its elements are on the heap, so their texts must be heap
    // texts too. That covers a move, which has to copy the arena text, and construction in place.
    // The list node below follows the same rule.
    std::vector<CQuorString> v;
    CQuorString temp("temp");
    v.push_back(std::move(temp));
    v.emplace_back("second");
    for (const auto& s : v)
        EXPECT_EQ(Header(s.GetBuffer()), kStringHeapHead);
    CQuorStringList list;
    list.AddTail(CQuorString("node"));
    EXPECT_EQ(Header(list.GetHead()->value.GetBuffer()), kStringHeapHead);

    // Wide buffers are aligned for char16_t in both kinds of storage.
    CQuorStringW w(u"wide");
    auto heapW = std::make_unique<CQuorStringW>(u"wide");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.GetBuffer()) % 2, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heapW->GetBuffer()) % 2, 0u);

    // Stack strings on a thread without an arena use the heap.
    unsigned char otherHeader = 0xFF;
    // The arena bound above belongs to the test's thread and does not reach this one. 0xFF is
    // neither tag, so a result that was not written would fail.
    std::thread([&] {
        CQuorString s("other thread");
        otherHeader = Header(s.GetBuffer());
    }).join();
    EXPECT_EQ(otherHeader, kStringHeapHead);
}

TEST(ThreadArena, MemoryOfAFinishedJobIsPoisonedUnderAddressSanitizer)
{
#ifndef QUOR_TEST_ASAN
    GTEST_SKIP() << "poisoning is active in AddressSanitizer builds only";
#else
    // A job's text kept past the reset must be caught at its first use.
    CQuorThreadArena arena;
    char* first = static_cast<char*>(arena.Alloc(40));
    first[0] = 'x';
    EXPECT_FALSE(__asan_address_is_poisoned(first));
    arena.Reset();
    EXPECT_TRUE(__asan_address_is_poisoned(first));
    EXPECT_TRUE(__asan_address_is_poisoned(first + 39));
    // The block has 48 bytes, 40 rounded up. Taking 16 opens bytes 0 to 15, and byte 16 stays
    // poisoned although the previous job owned it.
    char* next = static_cast<char*>(arena.Alloc(16));
    EXPECT_EQ(next, first);                      // the next job reuses the block ...
    EXPECT_FALSE(__asan_address_is_poisoned(next + 15));
    EXPECT_TRUE(__asan_address_is_poisoned(first + 16));   // ... and sees only what it took
    // A merged block after an overflow starts poisoned the same way.
    char* big = static_cast<char*>(arena.Alloc(100000));
    // Only 32 bytes were left in the first block, so this request went to a second one and the
    // Reset below has two blocks to merge.
    big[0] = 'y';
    arena.Reset();
    // 32 needs no rounding, so byte 31 is the last open one and byte 32 the first poisoned one,
    // with no gap between.
    char* merged = static_cast<char*>(arena.Alloc(32));
    EXPECT_FALSE(__asan_address_is_poisoned(merged + 31));
    EXPECT_TRUE(__asan_address_is_poisoned(merged + 32));
#endif
}

} // namespace

/*
 * Exercises the runtime containers and the lock through their public calls: hash functions, hash
 * table, linked list, codec list, data blocks, byte buffer, ring buffer and critical section. Each
 * test builds its own objects, so the tests do not depend on one another. Within a test the order
 * matters, because counts, capacities and contents carry over from one expectation to the next.
 */
#include "runtime/CQuorByteBuffer.h"
#include "runtime/CQuorCodecList.h"
#include "runtime/CQuorCriticalSection.h"
#include "runtime/CQuorDataBlock.h"
#include "runtime/CQuorHash.h"
#include "runtime/CQuorRingBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

TEST(QuorHashFn, CheckValues)
{
    EXPECT_EQ(QuorHashFn::String("a"), 97u);
    EXPECT_EQ(QuorHashFn::String("ab"), 97u * 33 + 98);
    // The byte counts as a signed char, so 0xE9 is 233 - 256 = -23 before it is converted to 32
    // unsigned bits.
    EXPECT_EQ(QuorHashFn::String("\xE9"), static_cast<uint32_t>(-23));
    EXPECT_EQ(QuorHashFn::String("a\xE9"), 97u * 33 - 23);
    EXPECT_EQ(QuorHashFn::String(""), 0u);
    EXPECT_EQ(QuorHashFn::Int64(1), 16807u);
    EXPECT_EQ(QuorHashFn::Int64(0), 0u);
    // Both halves of the key count. A 1 in the high half alone hashes like a 1 in the low half,
    // and a 1 in both cancels to 0, as an exclusive or of the halves would; a sum would give 2 and
    // hash to 33614.
    EXPECT_EQ(QuorHashFn::Int64(uint64_t(1) << 32), 16807u);
    EXPECT_EQ(QuorHashFn::Int64((uint64_t(1) << 32) | 1), 0u);

    // The minimal standard generator's published check: the 10,000th value from seed 1.
    int32_t x = 1;
    // Each result is the next input, so a single wrong step would carry through to the final
    // value.
    for (int i = 0; i < 10000; ++i)
        x = static_cast<int32_t>(QuorHashFn::ParkMiller(x));
    EXPECT_EQ(x, 1043618065);

    // Schrage's form equals 16807 x mod (2^31 - 1) over the whole signed range.
    const int64_t m = 2147483647;
    // The probes include zero, both ends of the signed range and 127773, the whole part of
    // 2147483647 / 16807, where the quotient in Schrage's form goes from 0 to 1.
    const int32_t probes[] = {0, 1, -1, 127773, -127773, 2147483647, -2147483647 - 1, 123456789, -987654321};
    for (int32_t p : probes) {
        SCOPED_TRACE(p);
        // The product needs 64 bits. The remainder takes the sign of the dividend, so m is added
        // and the sum reduced again: for -1 this is -16807 + 2147483647 = 2147466840.
        const int64_t expected = ((16807 * int64_t(p)) % m + m) % m;
        EXPECT_EQ(QuorHashFn::ParkMiller(p), static_cast<uint32_t>(expected));
    }
}

TEST(QuorHash, StringKeysNeverMatchTheEmptyKey)
{
    CQuorHash<CQuorString, void*> table;
    int a = 1, b = 2;
    EXPECT_FALSE(table.SetAtNew("", &a));
    EXPECT_FALSE(table.Lookup(""));
    EXPECT_FALSE(table.RemoveKey(""));
    EXPECT_TRUE(table.SetAtNew("alice", &a));
    EXPECT_FALSE(table.SetAtNew("alice", &b));    // present: nothing changes
    EXPECT_EQ(table.Lookup("alice"), &a);
    EXPECT_EQ(table.Lookup("Alice"), nullptr);    // case-sensitive
    EXPECT_EQ(table.Lookup(CQuorString("alice")), &a);
    void* out = nullptr;
    EXPECT_TRUE(table.Lookup("alice", out));
    EXPECT_EQ(out, &a);
    // The empty key is tried again now that the table has an entry. The count of 1 below shows
    // that neither this call nor the duplicate "alice" added anything.
    EXPECT_FALSE(table.SetAtNew("", &b));
    EXPECT_EQ(table.GetCount(), 1u);
    // Detach hands the value out and drops the entry in one step, so the later RemoveKey finds
    // nothing.
    EXPECT_TRUE(table.Detach("alice", out));
    EXPECT_EQ(out, &a);
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_FALSE(table.RemoveKey("alice"));
}

TEST(QuorHash, CollidingStringKeysStayApart)
{
    // "Ab" and "BA" share the hash 2243: one bucket, two entries.
    ASSERT_EQ(QuorHashFn::String("Ab"), QuorHashFn::String("BA"));
    CQuorHash<CQuorString, int> table(8);
    EXPECT_TRUE(table.SetAtNew("Ab", 1));
    EXPECT_TRUE(table.SetAtNew("BA", 2));
    EXPECT_EQ(table.Lookup("Ab"), 1);
    EXPECT_EQ(table.Lookup("BA"), 2);
    // Removal has to compare the whole key. Matching on the hash alone could unlink "BA" instead.
    EXPECT_TRUE(table.RemoveKey("Ab"));
    EXPECT_EQ(table.Lookup("BA"), 2);
    EXPECT_FALSE(table.Contains("Ab"));
}

TEST(QuorHash, BucketsAreFixedAndWalkedInIndexOrder)
{
    CQuorHash<int, int> table;
    // A bucket count of zero is refused and leaves the table with its default of 16.
    EXPECT_FALSE(table.InitHashTable(0));
    EXPECT_EQ(table.GetBucketCount(), 16u);
    ASSERT_TRUE(table.InitHashTable(4));
    // Keys whose Park-Miller step lands in each of the 4 buckets, two per bucket.
    std::vector<int> keys;
    // This picks the keys 1 to 8. Their products with 16807 stay below 2^31 - 1, and 16807 mod 4
    // is 3, so keys 1 to 4 fall into buckets 3, 2, 1 and 0, and keys 5 to 8 repeat that.
    for (int k = 1; keys.size() < 8 && k < 1000; ++k)
        keys.push_back(k);
    for (int k : keys)
        ASSERT_TRUE(table.SetAtNew(k, k * 10));
    std::vector<std::pair<uint32_t, int>> walk;
    auto pos = table.GetStartPosition();
    while (pos) {
        int k = 0, v = 0;
        table.GetNextAssoc(pos, k, v);
        EXPECT_EQ(v, k * 10);
        // The bucket is worked out here independently of the table, as the Park-Miller result
        // modulo the bucket count.
        walk.push_back({QuorHashFn::ParkMiller(k) % 4, k});
    }
    ASSERT_EQ(walk.size(), keys.size());
    for (size_t i = 1; i < walk.size(); ++i)
        EXPECT_LE(walk[i - 1].first, walk[i].first);
    // Within a bucket the newest entry comes first.
    for (size_t i = 1; i < walk.size(); ++i)
        if (walk[i - 1].first == walk[i].first) {
            // Keys were added in rising order, so newest first means falling keys within a bucket.
            // The full walk is 8, 4, 7, 3, 6, 2, 5, 1.
            EXPECT_GT(walk[i - 1].second, walk[i].second);
        }
    // RemoveAll drops the entries but keeps the bucket count chosen by InitHashTable.
    table.RemoveAll();
    EXPECT_EQ(table.GetBucketCount(), 4u);
    EXPECT_EQ(table.GetStartPosition(), nullptr);
}

TEST(QuorHash, RemovingTheEntryJustReturnedDuringAWalk)
{
    // Multiplying k by 0x100000001 puts k into both 32-bit halves. Halves that cancel, as in the
    // Int64 check above, send such keys to the same bucket, so the removals happen inside one long
    // chain.
    CQuorHash<uint64_t, int> table(8);
    for (uint64_t k = 0; k < 100; ++k)
        table.SetAtNew(k * 0x100000001ull, static_cast<int>(k));
    int seen = 0;
    for (auto pos = table.GetStartPosition(); pos;) {
        uint64_t k = 0;
        int v = 0;
        // The position already points past the returned entry when the call comes back, so
        // removing that entry does not break the walk.
        table.GetNextAssoc(pos, k, v);
        if (v % 2 == 0) {
            EXPECT_TRUE(table.RemoveKey(k));
        }
        ++seen;
    }
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(table.GetCount(), 50u);
    for (uint64_t k = 0; k < 100; ++k)
        EXPECT_EQ(table.Contains(k * 0x100000001ull), k % 2 == 1);
}

// Counts live instances through a counter owned by the test, so a value that is not deleted leaves
// the counter above zero.
struct Counted {
    explicit Counted(int* c) : count(c) { ++*count; }
    ~Counted() { --*count; }
    int* count;
};

TEST(QuorHash, DeleteAllFreesOwnedValuesAndSetsHoldKeysAlone)
{
    int live = 0;
    {
        CQuorHash<CQuorString, Counted*> owned(1024);
        for (int i = 0; i < 50; ++i)
            owned.SetAtNew(CQuorString(i), new Counted(&live));
        EXPECT_EQ(live, 50);
        // DeleteAll deletes the 50 pointed-to objects as well as emptying the table.
        owned.DeleteAll();
        EXPECT_EQ(live, 0);
        EXPECT_TRUE(owned.IsEmpty());
    }
    // With a single template argument the table is a set, and SetAtNew takes just the key.
    CQuorHash<int> set;
    EXPECT_TRUE(set.SetAtNew(-5));
    EXPECT_TRUE(set.Contains(-5));
    EXPECT_FALSE(set.Contains(5));
    CQuorHash<int, int> replace;
    replace.SetAt(1, 1);
    // SetAt overwrites the value of a present key, where SetAtNew would refuse, so the count stays
    // at 1.
    replace.SetAt(1, 2);
    EXPECT_EQ(replace.Lookup(1), 2);
    EXPECT_EQ(replace.GetCount(), 1u);
}

TEST(QuorList, EndsIndexesAndRemovalDuringAWalk)
{
    CQuorList<int> list;
    EXPECT_EQ(list.FindIndex(0), nullptr);
    for (int i = 0; i < 6; ++i)
        list.AddTail(i);
    list.AddHead(-1);
    EXPECT_EQ(list.GetCount(), 7);
    // Seven items have the indexes 0 to 6, so 7 and -1 are the first misses on either side.
    EXPECT_EQ(list.FindIndex(7), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.FindIndex(0)), -1);
    // Out of range, GetAtIndex gives 0, which this list also holds as an item. FindIndex is the
    // call that tells a miss from a hit.
    EXPECT_EQ(list.GetAtIndex(-3), 0);
    EXPECT_EQ(list.RemoveTail(), 5);
    EXPECT_EQ(list.RemoveHead(), -1);
    for (auto* n = list.GetHead(); n;) {
        // The link is read before RemoveAt, because the node must not be used afterwards. From 0
        // to 4, the items 0, 2 and 4 go.
        auto* next = n->next;
        if (n->value % 2 == 0)
            list.RemoveAt(n);
        n = next;
    }
    std::vector<int> rest(list.begin(), list.end());
    EXPECT_EQ(rest, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.GetTail()->value, 3);
    // Item 0 was the head when it was removed, so its successor must have lost its back link.
    EXPECT_EQ(list.GetHead()->prev, nullptr);
    int a = 0, b = 0;
    CQuorList<int*> pointers;
    pointers.AddTail(&a);
    auto* nb = pointers.AddTail(&b);
    EXPECT_EQ(pointers.Find(&b), nb);
    EXPECT_FALSE(pointers.Contains(static_cast<int*>(nullptr)));
}

// Reads pairs until GetAt refuses the first index past the end, so comparing the result checks
// order and length too.
std::vector<std::pair<int, int>> Entries(const CQuorCodecList& list)
{
    std::vector<std::pair<int, int>> v;
    int idx, pt;
    for (int i = 0; list.GetAt(i, idx, pt); ++i)
        v.push_back({idx, pt});
    return v;
}

TEST(QuorCodecList, ParseAddIntersect)
{
    using V = std::vector<std::pair<int, int>>;
    CQuorCodecList list;
    // Empty text gives the default pairs, 3 before 2.
    list.Parse("");
    EXPECT_EQ(Entries(list), (V{{3, 0}, {2, 8}}));
    EXPECT_STREQ(list.ToString().GetBuffer(), "32");
    CQuorCodecList other;
    // Of these four digits just 2 is accepted; 0, 4 and 1 are skipped without failing the parse.
    other.Parse("0241");
    EXPECT_EQ(Entries(other), (V{{2, 8}}));
    EXPECT_FALSE(other.Add(4, 18));
    other.Parse("3");                 // not cleared first
    EXPECT_EQ(Entries(other), (V{{2, 8}, {3, 0}}));
    other.Parse("2");                 // the same index moves to the tail
    EXPECT_EQ(Entries(other), (V{{3, 0}, {2, 8}}));
    CQuorCodecList six;
    // The five characters read are all 4 and the 3 comes sixth. The list stays empty, so the
    // defaults belong to empty text and not to text without a usable digit.
    six.Parse("444443");              // only the first five characters count
    EXPECT_FALSE(six.HasEntries());

    CQuorCodecList a, b;
    a.Add(3, 0);
    a.Add(2, 8);
    b.Add(2, 101);
    b.Add(3, 102);
    // The result takes both its order and its second numbers from the argument: a held 3 before 2
    // and now has 2 with 101 before 3 with 102.
    a.Intersect(b);
    EXPECT_EQ(Entries(a), (V{{2, 101}, {3, 102}}));
    CQuorCodecList onlyA;
    onlyA.Add(2, 8);
    a.Intersect(onlyA);
    EXPECT_EQ(Entries(a), (V{{2, 8}}));
    CQuorCodecList copy(a);
    EXPECT_EQ(Entries(copy), Entries(a));
    int idx, pt;
    EXPECT_FALSE(copy.GetAt(-1, idx, pt));
    EXPECT_FALSE(copy.GetAt(1, idx, pt));
    // Digits other than 2 and 3 are dropped, while other characters such as the comma pass
    // through.
    EXPECT_STREQ(CQuorCodecList::FilterCodecText("0123456789,x").GetBuffer(), "23,x");
    EXPECT_TRUE(CQuorCodecList::FilterCodecText("014").IsEmpty());
}

TEST(QuorDataBlock, DeepCopies)
{
    const char bytes[] = "abcdef";
    CQuorDataChunk chunk(bytes, 6, 7, true);
    CQuorDataChunk copy;
    copy = chunk;
    // Assignment must copy the bytes into storage of its own, hence the different pointers with
    // equal content.
    EXPECT_NE(copy.GetData(), chunk.GetData());
    EXPECT_EQ(std::memcmp(copy.GetData(), bytes, 6), 0);
    EXPECT_EQ(copy.GetTag(), 7);
    EXPECT_TRUE(copy.IsLast());
    // A null source with a positive length gives a block of zero bytes.
    CQuorDataBlock zero(nullptr, 4);
    EXPECT_EQ(std::memcmp(zero.GetData(), "\0\0\0\0", 4), 0);
    CQuorDataBlock empty(bytes, 0, 3);
    EXPECT_EQ(empty.GetData(), nullptr);
    // Assigning an empty block releases the target's four bytes but still carries over the tag 3.
    zero = empty;
    EXPECT_EQ(zero.GetData(), nullptr);
    EXPECT_EQ(zero.GetLength(), 0);
    EXPECT_EQ(zero.GetTag(), 3);
    CQuorDataBlock negative(bytes, -5);
    EXPECT_EQ(negative.GetLength(), 0);
}

TEST(QuorByteBuffer, GrowsInWholeStepsAndKeepsContent)
{
    CQuorByteBuffer buf;
    EXPECT_FALSE(buf.SetGrowStep(0));
    EXPECT_FALSE(buf.SetGrowStep(-4));
    // The refused steps of 0 and -4 left the default of 8 in place, so 3 bytes round up to a
    // capacity of 8.
    EXPECT_TRUE(buf.Append("abc", 3));
    EXPECT_EQ(buf.GetCapacity(), 8);
    std::string expected = "abc";
    int reallocations = 0;
    int lastCap = buf.GetCapacity();
    for (int i = 0; i < 100000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(buf.Append(&c, 1));
        expected += c;
        if (buf.GetCapacity() != lastCap) {
            ++reallocations;
            lastCap = buf.GetCapacity();
        }
        ASSERT_EQ(buf.GetCapacity() % 8, 0);
    }
    // Growing by a fixed 8 bytes up to 100003 would take 12500 reallocations. Staying under 40
    // needs growth in proportion to the size, still rounded to whole steps.
    EXPECT_LT(reallocations, 40);
    ASSERT_EQ(buf.GetLength(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::memcmp(buf.GetData(), expected.data(), expected.size()), 0);
    EXPECT_FALSE(buf.Append(nullptr, 1));
    EXPECT_FALSE(buf.Append("x", -1));
    buf.Empty();
    EXPECT_EQ(buf.GetLength(), 0);
    EXPECT_EQ(buf.GetCapacity(), lastCap);
    buf.SetGrowStep(100);
    // Empty kept the storage; Free gives it up and also puts the step back from 100 to 8, so the
    // 20 bytes below get 24.
    buf.Free();
    EXPECT_EQ(buf.GetCapacity(), 0);
    EXPECT_EQ(buf.GetGrowStep(), 8);
    ASSERT_TRUE(buf.Append(expected.data(), 20));
    EXPECT_EQ(buf.GetCapacity(), 24);
}

TEST(QuorRingBuffer, WrapsAndGrowsInOrder)
{
    CQuorRingBuffer ring;
    EXPECT_FALSE(ring.SetSize(0));
    EXPECT_FALSE(ring.SetGrowStep(0));
    ASSERT_TRUE(ring.SetSize(160));
    std::vector<uint8_t> in(400), out(400);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    // Read position near the end: 150 in, 140 out, then 90 more wrap around.
    ASSERT_TRUE(ring.Write(in.data(), 150));
    ASSERT_EQ(ring.Read(out.data(), 140), 140);
    // Writing resumes at offset 150: 10 bytes fill the end of the buffer and 80 go to its start.
    ASSERT_TRUE(ring.Write(in.data() + 150, 90));
    EXPECT_EQ(ring.GetCount(), 100);
    EXPECT_EQ(ring.GetCapacity(), 160);
    // 100 more needs 200 bytes: one more step.
    ASSERT_TRUE(ring.Write(in.data() + 240, 100));
    EXPECT_EQ(ring.GetCapacity(), 320);
    EXPECT_TRUE(ring.HasAtLeast(200));
    // Asking for more than is stored is not an error: Read returns the 200 bytes it has.
    ASSERT_EQ(ring.Read(out.data() + 140, 1000), 200);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), 340), 0);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.Read(out.data(), 10), 0);
    EXPECT_FALSE(ring.Write(in.data(), 0));
    ring.Reset();
    EXPECT_EQ(ring.GetCapacity(), 160);
    CQuorRingBuffer fresh;
    EXPECT_EQ(fresh.GetCapacity(), 1);
    // A fresh ring holds 1 byte, so the second byte forces one step of 160, giving 161.
    ASSERT_TRUE(fresh.Write(in.data(), 2));
    EXPECT_EQ(fresh.GetCapacity(), 161);
}

TEST(QuorCriticalSection, LocksFromConstructionAndIsRecursive)
{
    int shared = 0;
    auto run = [&](CQuorCriticalSection& cs) {
        auto work = [&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard outer(cs);
                std::lock_guard inner(cs);   // the same thread may enter again
                // The counter is a plain int, so two threads reach exactly 20000 only if the lock
                // keeps their increments apart.
                ++shared;
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
    };
    CQuorCriticalSection fresh;          // never Init-ed: must still exclude
    ASSERT_TRUE(fresh.IsInitialized());
    run(fresh);
    EXPECT_EQ(shared, 20000);
    fresh.Init();                        // a new section, still live
    ASSERT_TRUE(fresh.IsInitialized());
    // The counter is not reset, so this second round must end at 40000.
    run(fresh);
    EXPECT_EQ(shared, 40000);
}

} // namespace

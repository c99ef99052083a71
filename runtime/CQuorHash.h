#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/CQuorString.h"

// Hash functions of the tables; bucket = hash modulo the bucket count.
namespace QuorHashFn {

// h = h * 33 + b over the bytes, each taken as a signed char, in 32-bit wrapping arithmetic.
inline std::uint32_t String(const char* key) noexcept
{
    std::uint32_t h = 0;
    if (key)
        for (; *key; ++key)
            h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*key)));
    return h;
}

// One step of the Park-Miller minimal standard generator (16807 x mod 2^31 - 1)
// in Schrage's form: 16807 x - 2147483647 trunc(x / 127773), plus the modulus
// when negative. The value fits 32 bits exactly, so wrapping is harmless.
inline std::uint32_t ParkMiller(std::int32_t x) noexcept
{
    const std::uint32_t t = 16807u * static_cast<std::uint32_t>(x)
                          - 2147483647u * static_cast<std::uint32_t>(x / 127773);
    std::int32_t s = static_cast<std::int32_t>(t);
    if (s < 0)
        s += 2147483647;
    return static_cast<std::uint32_t>(s);
}

inline std::uint32_t Int64(std::uint64_t key) noexcept
{
    return ParkMiller(static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)))
         ^ ParkMiller(static_cast<std::int32_t>(static_cast<std::uint32_t>(key)));
}

} // namespace QuorHashFn

// How a key type hashes, compares and is passed. Strings are looked up by
// plain text; the empty text never matches.
template <class K, class Enable = void>
struct CQuorHashKey;

template <>
struct CQuorHashKey<CQuorString> {
    using Arg = const char*;
    static std::uint32_t Hash(Arg k) noexcept { return QuorHashFn::String(k); }
    static bool Equal(const CQuorString& stored, Arg k) noexcept { return CQuorString::TextEquals(stored.GetBuffer(), k); }
    static bool Usable(Arg k) noexcept { return !CQuorString::IsEmptyText(k); }
};

template <class K>
struct CQuorHashKey<K, std::enable_if_t<std::is_integral_v<K> && sizeof(K) <= 4>> {
    using Arg = K;
    static std::uint32_t Hash(Arg k) noexcept { return QuorHashFn::ParkMiller(static_cast<std::int32_t>(k)); }
    static bool Equal(K stored, Arg k) noexcept { return stored == k; }
    static bool Usable(Arg) noexcept { return true; }
};

template <class K>
struct CQuorHashKey<K, std::enable_if_t<std::is_integral_v<K> && sizeof(K) == 8>> {
    using Arg = K;
    static std::uint32_t Hash(Arg k) noexcept { return QuorHashFn::Int64(static_cast<std::uint64_t>(k)); }
    static bool Equal(K stored, Arg k) noexcept { return stored == k; }
    static bool Usable(Arg) noexcept { return true; }
};

// Chained hash table with a bucket count fixed before the first insertion
// (16 unless InitHashTable sets another); it never rehashes. The bucket array
// is made at the first insertion. Values are usually pointers the table does
// not own (DeleteAll deletes them for tables that do). A table of keys alone
// is a CQuorHash<K> (values bool). Not locked.
//
// Iteration: GetStartPosition, then GetNextAssoc until the position is null;
// the entry just returned may be removed during the walk.
template <class K, class V = bool>
class CQuorHash {
    using Traits = CQuorHashKey<K>;
    using Arg = typename Traits::Arg;

public:
    struct Node {
        Node* next;
        K key;
        V value;
        std::uint32_t hash;
    };
    using Position = Node*;

    CQuorHash() = default;
    explicit CQuorHash(std::uint32_t buckets) { InitHashTable(buckets, false); }
    CQuorHash(const CQuorHash&) = delete;
    CQuorHash& operator=(const CQuorHash&) = delete;
    ~CQuorHash() { RemoveAll(); }

    // Frees the table and fixes the bucket count; allocates the zeroed
    // array now only when asked. A count of 0 is refused (false).
    bool InitHashTable(std::uint32_t buckets, bool allocateNow = false)
    {
        if (buckets == 0)
            return false;
        RemoveAll();
        delete[] m_buckets;
        m_buckets = nullptr;
        m_bucketCount = buckets;
        if (allocateNow)
            m_buckets = new Node*[m_bucketCount]();
        return true;
    }

    std::uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    std::uint32_t GetBucketCount() const { return m_bucketCount; }

    bool Lookup(Arg key, V& value) const
    {
        const Node* n = FindNode(key);
        if (!n)
            return false;
        value = n->value;
        return true;
    }
    // The value, or a default value (null for pointers) when absent.
    V Lookup(Arg key) const
    {
        const Node* n = FindNode(key);
        return n ? n->value : V{};
    }
    bool Contains(Arg key) const { return FindNode(key) != nullptr; }
    // The stored value for in-place change; null when absent.
    V* LookupPtr(Arg key)
    {
        Node* n = FindNode(key);
        return n ? &n->value : nullptr;
    }

    // Inserts a new key at the head of its bucket; false and nothing changed
    // when the key is present (or is the empty text).
    bool SetAtNew(Arg key, const V& value = V{})
    {
        if (!Traits::Usable(key))
            return false;
        const std::uint32_t h = Traits::Hash(key);
        const std::uint32_t b = h % m_bucketCount;
        if (m_buckets)
            for (Node* n = m_buckets[b]; n; n = n->next)
                if (n->hash == h && Traits::Equal(n->key, key))
                    return false;
        if (!m_buckets)
            m_buckets = new Node*[m_bucketCount]();
        m_buckets[b] = new Node{m_buckets[b], K(key), value, h};
        ++m_count;
        return true;
    }
    // Inserts or replaces; false only for an unusable key.
    bool SetAt(Arg key, const V& value)
    {
        if (V* v = LookupPtr(key)) {
            *v = value;
            return true;
        }
        return SetAtNew(key, value);
    }

    bool RemoveKey(Arg key)
    {
        V ignored;
        return Detach(key, ignored);
    }
    // Removes the entry and hands its value out.
    bool Detach(Arg key, V& value)
    {
        if (!m_buckets || m_count == 0 || !Traits::Usable(key))
            return false;
        const std::uint32_t h = Traits::Hash(key);
        for (Node** link = &m_buckets[h % m_bucketCount]; *link; link = &(*link)->next) {
            Node* n = *link;
            if (n->hash == h && Traits::Equal(n->key, key)) {
                *link = n->next;
                value = n->value;
                delete n;
                --m_count;
                return true;
            }
        }
        return false;
    }

    // Frees every node and key copy and the bucket array; the bucket count stays.
    void RemoveAll()
    {
        if (m_buckets) {
            for (std::uint32_t b = 0; b < m_bucketCount; ++b)
                for (Node* n = m_buckets[b]; n;) {
                    Node* next = n->next;
                    delete n;
                    n = next;
                }
            delete[] m_buckets;
            m_buckets = nullptr;
        }
        m_count = 0;
    }
    // For tables that own their values: deletes every value, then RemoveAll.
    template <class U = V>
    void DeleteAll()
    {
        static_assert(std::is_pointer_v<U> && !std::is_void_v<std::remove_pointer_t<U>>,
                      "DeleteAll needs pointers to complete types");
        if (m_buckets)
            for (std::uint32_t b = 0; b < m_bucketCount; ++b)
                for (Node* n = m_buckets[b]; n; n = n->next) {
                    delete n->value;
                    n->value = nullptr;
                }
        RemoveAll();
    }

    Position GetStartPosition() const { return m_count ? FirstFrom(0) : nullptr; }
    // The entry at pos, then pos moves on (buckets in index order, each chain from its head).
    void GetNextAssoc(Position& pos, K& key, V& value) const
    {
        Node* n = pos;
        pos = Next(n);
        key = n->key;
        value = n->value;
    }
    // The same walk without copying the key.
    Node* GetNextNode(Position& pos) const
    {
        Node* n = pos;
        pos = Next(n);
        return n;
    }

private:
    Node* FindNode(Arg key) const
    {
        if (!m_buckets || m_count == 0 || !Traits::Usable(key))
            return nullptr;
        const std::uint32_t h = Traits::Hash(key);
        for (Node* n = m_buckets[h % m_bucketCount]; n; n = n->next)
            if (n->hash == h && Traits::Equal(n->key, key))
                return n;
        return nullptr;
    }
    Node* FirstFrom(std::uint32_t b) const
    {
        for (; b < m_bucketCount; ++b)
            if (m_buckets[b])
                return m_buckets[b];
        return nullptr;
    }
    Node* Next(const Node* n) const
    {
        if (n->next)
            return n->next;
        return FirstFrom(n->hash % m_bucketCount + 1);
    }

    Node** m_buckets = nullptr;
    std::uint32_t m_bucketCount = 16;
    std::uint32_t m_count = 0;
};

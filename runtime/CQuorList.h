#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

// Doubly linked list of values. Nodes are heap objects; a position is a node
// pointer and stays valid until that node is removed, so a walk may remove
// the node it stands on once it has taken the next one:
//     for (auto* n = list.GetHead(); n;) { auto* next = n->next; ...; n = next; }
// Element equality (Find, Contains) uses the value's ==, so string lists never
// match an empty text. Not locked; owned by one thread or guarded by its owner.
template <class T>
class CQuorList {
public:
    struct Node {
        Node* next;
        Node* prev;
        T value;
    };

    CQuorList() = default;
    CQuorList(const CQuorList& other) { CopyFrom(other); }
    CQuorList(CQuorList&& other) noexcept
        : m_head(std::exchange(other.m_head, nullptr)), m_tail(std::exchange(other.m_tail, nullptr)),
          m_count(std::exchange(other.m_count, 0)) {}
    CQuorList& operator=(const CQuorList& other)
    {
        if (this != &other) {
            RemoveAll();
            CopyFrom(other);
        }
        return *this;
    }
    CQuorList& operator=(CQuorList&& other) noexcept
    {
        if (this != &other) {
            RemoveAll();
            m_head = std::exchange(other.m_head, nullptr);
            m_tail = std::exchange(other.m_tail, nullptr);
            m_count = std::exchange(other.m_count, 0);
        }
        return *this;
    }
    ~CQuorList() { RemoveAll(); }

    bool IsEmpty() const { return m_count == 0; }
    std::int64_t GetCount() const { return m_count; }
    Node* GetHead() const { return m_head; }
    Node* GetTail() const { return m_tail; }
    static Node* GetNextNode(Node* node) { return node ? node->next : nullptr; }

    T& GetAt(Node* node) { return node->value; }
    const T& GetAt(const Node* node) const { return node->value; }
    // The value at pos, then pos moves to the next node (null after the tail).
    T& GetNext(Node*& pos)
    {
        Node* n = pos;
        pos = n->next;
        return n->value;
    }

    // The node at 0-based index i; null when i is negative or not below the count.
    Node* FindIndex(std::int64_t i) const
    {
        if (i < 0 || i >= m_count)
            return nullptr;
        Node* n = m_head;
        while (i-- > 0)
            n = n->next;
        return n;
    }
    // A copy of the element at index i; a default value when out of range.
    T GetAtIndex(std::int64_t i) const
    {
        Node* n = FindIndex(i);
        return n ? n->value : T{};
    }

    Node* AddTail(const T& value) { return LinkTail(new Node{nullptr, nullptr, value}); }
    Node* AddTail(T&& value) { return LinkTail(new Node{nullptr, nullptr, std::move(value)}); }
    Node* AddHead(const T& value) { return LinkHead(new Node{nullptr, nullptr, value}); }
    Node* AddHead(T&& value) { return LinkHead(new Node{nullptr, nullptr, std::move(value)}); }

    // The list must not be empty.
    T RemoveHead()
    {
        Node* n = m_head;
        T value = std::move(n->value);
        Unlink(n);
        delete n;
        return value;
    }
    T RemoveTail()
    {
        Node* n = m_tail;
        T value = std::move(n->value);
        Unlink(n);
        delete n;
        return value;
    }
    void RemoveAt(Node* node)
    {
        if (!node)
            return;
        Unlink(node);
        delete node;
    }
    void RemoveAll()
    {
        for (Node* n = m_head; n;) {
            Node* next = n->next;
            delete n;
            n = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    // The first node after start (from the head when start is null) whose
    // value equals value; null when none.
    template <class U>
    Node* Find(const U& value, Node* start = nullptr) const
    {
        for (Node* n = start ? start->next : m_head; n; n = n->next)
            if (n->value == value)
                return n;
        return nullptr;
    }
    template <class U>
    bool Contains(const U& value) const { return Find(value) != nullptr; }

    // Range-for over the values, head to tail (no removal inside such a loop).
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        Iterator() = default;
        explicit Iterator(Node* n) : m_n(n) {}
        T* operator->() const { return &m_n->value; }
        Iterator operator++(int) { Iterator old = *this; m_n = m_n->next; return old; }
        T& operator*() const { return m_n->value; }
        Iterator& operator++() { m_n = m_n->next; return *this; }
        bool operator==(const Iterator& o) const { return m_n == o.m_n; }
    private:
        Node* m_n = nullptr;
    };
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    void CopyFrom(const CQuorList& other)
    {
        for (Node* n = other.m_head; n; n = n->next)
            AddTail(n->value);
    }
    Node* LinkTail(Node* n)
    {
        n->prev = m_tail;
        if (m_tail)
            m_tail->next = n;
        else
            m_head = n;
        m_tail = n;
        ++m_count;
        return n;
    }
    Node* LinkHead(Node* n)
    {
        n->next = m_head;
        if (m_head)
            m_head->prev = n;
        else
            m_tail = n;
        m_head = n;
        ++m_count;
        return n;
    }
    void Unlink(Node* n)
    {
        if (n->prev)
            n->prev->next = n->next;
        else
            m_head = n->next;
        if (n->next)
            n->next->prev = n->prev;
        else
            m_tail = n->prev;
        --m_count;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    std::int64_t m_count = 0;
};

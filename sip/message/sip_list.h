#pragma once
#include <cstdint>

#include "sip/message/sip_arena.h"

// Singly linked list of the codec. The header and every node are arena
// blocks; lists are walked from the head and appended at the tail, which the
// header remembers, so a list of k elements is built in k steps however long
// a received header makes it.
struct sip_list_node {
    sip_list_node* next;
    void* element;          // the record or text carried
};

struct sip_list {
    std::int32_t count;
    sip_list_node* head;
    sip_list_node* tail;    // the last node; kept by every operation below
};

// An empty list in a new block; 0 or -1.
int sip_list_init(sip_list** out, sip_arena* arena);

// Appends a node at the tail; the new count, or -1 for a null list or a failed
// allocation (the list is then unchanged).
int sip_list_append(sip_list* list, void* element, sip_arena* arena);

// -1 for a null list; 1 when index is at or past the end (or negative), else 0.
int sip_list_eol(const sip_list* list, int index);

// The element at index, reached by following index links; null when there is
// none.
void* sip_list_get(const sip_list* list, int index);

// Unlinks the node at index; 0, or -1 when there is no such node. The node's
// memory returns only with the arena.
int sip_list_remove(sip_list* list, int index);

// Drops every node; the list stays, empty. -1 for a null list.
int sip_list_clear(sip_list* list);

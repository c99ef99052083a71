/*
 * Keeps a singly linked list whose header and nodes are arena blocks. Append and remove hold head,
 * tail and count in step, because append links through tail while the index checks rely on count
 * alone. Nothing is freed here, so an unlinked node stays in the arena.
 */
#include "sip/message/sip_list.h"

int sip_list_init(sip_list** out, sip_arena* arena)
{
    if (!out)
        return -1;
    *out = static_cast<sip_list*>(sip_arena_alloc(sizeof(sip_list), arena));
    return *out ? 0 : -1;
}

int sip_list_append(sip_list* list, void* element, sip_arena* arena)
{
    if (!list)
        return -1;
    sip_list_node* node = static_cast<sip_list_node*>(sip_arena_alloc(sizeof(sip_list_node), arena));
    if (!node)
        return -1;
    // next is left alone: the arena block comes zeroed, so the new node already ends the chain.
    node->element = element;
    if (list->count <= 0 || !list->head) {
        list->head = node;
        list->tail = node;
        list->count = 1;
        return 1;
    }
    list->tail->next = node;
    list->tail = node;
    return ++list->count;
}

int sip_list_eol(const sip_list* list, int index)
{
    if (!list)
        return -1;
    return (index < 0 || index >= list->count) ? 1 : 0;
}

void* sip_list_get(const sip_list* list, int index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    sip_list_node* node = list->head;
    for (int i = 0; i < index && node; ++i)
        node = node->next;
    return node ? node->element : nullptr;
}

int sip_list_remove(sip_list* list, int index)
{
    if (!list || index < 0 || index >= list->count || !list->head)
        return -1;
    if (index == 0) {
        list->head = list->head->next;
        if (!list->head)
            list->tail = nullptr;
    } else {
        sip_list_node* prev = list->head;
        // Stops at the node before index. For index 2 the loop steps once, from node 0 to node 1.
        for (int i = 1; i < index && prev->next; ++i)
            prev = prev->next;
        if (!prev->next)
            return -1;
        // Removing the last node moves tail back, or the next append would link behind an unlinked
        // node.
        if (prev->next == list->tail)
            list->tail = prev;
        prev->next = prev->next->next;
    }
    --list->count;
    return 0;
}

int sip_list_clear(sip_list* list)
{
    if (!list)
        return -1;
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
    return 0;
}

// Intrusive doubly linked circular lists: a record embeds a `list_head` as
// its link, and `list_entry` gets the record back from the link.
#pragma once

#include <cstddef>

struct list_head {
    list_head *next = this;
    list_head *prev = this;
};

inline void list_init(list_head *h)
{
    h->next = h;
    h->prev = h;
}

inline bool list_empty(const list_head *h)
{
    return h->next == h;
}

// Links `item` just before `pos` (at the end when `pos` is the head).
inline void list_add_before(list_head *item, list_head *pos)
{
    item->prev = pos->prev;
    item->next = pos;
    pos->prev->next = item;
    pos->prev = item;
}

inline void list_add_tail(list_head *item, list_head *head)
{
    list_add_before(item, head);
}

// Unlinks `item` and leaves it an empty list of its own.
inline void list_del(list_head *item)
{
    item->prev->next = item->next;
    item->next->prev = item->prev;
    list_init(item);
}

// The record of type T whose member `link` is `p`.
#define list_entry(p, T, link) \
    (reinterpret_cast<T *>(reinterpret_cast<char *>(p) - offsetof(T, link)))

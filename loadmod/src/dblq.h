// Circular doubly linked list nodes, used for the heap's free list and for
// the blocks each memory client owns. A head is a node that points to itself
// when the list is empty.
#pragma once

struct dblq {
    dblq* next;
    dblq* prev;
};

// Makes `head` an empty list (pointing to itself both ways).
void dblinit(dblq* head);
// Appends `node` at the tail of the list headed by `head`.
void dblins(dblq* head, dblq* node);
// Unlinks `node` from its list and leaves it pointing to itself.
void dblrm(dblq* node);

inline bool dblempty(const dblq* head) {
    return head->next == head;
}

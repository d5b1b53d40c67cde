// Circular doubly linked list nodes, used for the heap's free list and for
// the blocks each memory client owns. A head is a node that points to itself
// when the list is empty. Inline: every allocate and free links and unlinks.
#pragma once

struct dblq {
    dblq* next;
    dblq* prev;
};

// Makes `head` an empty list (pointing to itself both ways).
inline void dblinit(dblq* head) {
    head->next = head;
    head->prev = head;
}

// Appends `node` at the tail of the list headed by `head`.
inline void dblins(dblq* head, dblq* node) {
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

// Unlinks `node` from its list and leaves it pointing to itself, so that a
// second unlink cannot touch a neighbour.
inline void dblrm(dblq* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

inline bool dblempty(const dblq* head) {
    return head->next == head;
}

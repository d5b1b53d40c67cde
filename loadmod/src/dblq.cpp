#include "loadmod/src/dblq.h"

void dblinit(dblq* head) {
    head->next = head;
    head->prev = head;
}

void dblins(dblq* head, dblq* node) {
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

void dblrm(dblq* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Self-linked, so that a second unlink cannot touch a neighbour.
    node->next = node;
    node->prev = node;
}

// Singly linked lists that several threads read and extend without a lock:
// the localizer registry's libraries, localizers and catalogs, the prepared
// audit formats, the kept time zones. Nodes are put in at the head by
// compare-and-swap and never leave a list while it is in use; a list is
// emptied only when nothing else uses it.
#ifndef ORVOLOG_LISTS_H
#define ORVOLOG_LISTS_H

#if defined(_MSC_VER)
#  include <intrin.h>
#endif

namespace orvolog {

// A list's head is the only member that changes once a node is in the
// list. Heads are read with acquire and swung with release, so a thread that
// reaches a node through a head sees every member as its maker set it before
// putting it in.
template <typename Node>
inline Node *LoadListHead(Node *const *head) {
#if defined(_MSC_VER)
    // A compare-and-swap of null with null changes nothing and reads the head
    // behind a full barrier.
    return static_cast<Node *>(_InterlockedCompareExchangePointer(
        reinterpret_cast<void *volatile *>(const_cast<Node **>(head)), nullptr, nullptr));
#else
    return __atomic_load_n(head, __ATOMIC_ACQUIRE);
#endif
}

// Swings *head from expected to desired; gives the head as it was, which
// equals expected when the swap took place.
template <typename Node>
inline Node *SwapListHead(Node **head, Node *expected, Node *desired) {
#if defined(_MSC_VER)
    return static_cast<Node *>(_InterlockedCompareExchangePointer(
        reinterpret_cast<void *volatile *>(head), desired, expected));
#else
    __atomic_compare_exchange_n(head, &expected, desired, false, __ATOMIC_RELEASE,
                                __ATOMIC_ACQUIRE);
    return expected;
#endif
}

// The first node that matches, walking newest first from `from` up to, not
// including, `until`; null when none does. A null `until` walks the whole
// list.
template <typename Node, typename Matches>
Node *FindInList(Node *from, Matches matches, const Node *until = nullptr) {
    for (Node *entry = from; entry != until; entry = entry->next)
        if (matches(entry)) return entry;
    return nullptr;
}

// Puts node in at the head of a list in which the caller's lookup, walking
// from seen, found no match. Entries that other threads put in meanwhile
// (those above seen) are checked with matches: the first that matches is
// given back and node stays out, for the caller to discard; otherwise node is
// in and given back. Nodes never leave a list while it is in use, so seen
// stays reachable from every later head.
template <typename Node, typename Matches>
Node *InsertAtListHead(Node **head, Node *seen, Node *node, Matches matches) {
    for (;;) {
        node->next = seen;
        Node *current = SwapListHead(head, seen, node);
        if (current == seen) return node;
        if (Node *winner = FindInList(current, matches, seen)) return winner;
        seen = current;
    }
}

}  // namespace orvolog

#endif  // ORVOLOG_LISTS_H

// Event list operations of the track store.
#include "engine/MidiTrackStore.h"

#include <new>

int MidiTrackStore::writeevent(EventList *list, const MidiEvent *event) {
  EventNode *node = new (std::nothrow) EventNode;
  if (node == nullptr) return -1;
  node->event = *event;
  node->next = nullptr;
  // An empty or cleared list has a null cursor, so the new node becomes `first`; otherwise it is
  // linked behind the last node.
  if (list->current == nullptr)
    list->first = node;
  else
    list->current->next = node;
  list->current = node;
  list->size++;
  return 0;
}

void MidiTrackStore::readevent(EventList *list, MidiEvent *event) {
  if (list->current == nullptr) {
    event->type = MIDIEVENT_NONE;
    return;
  }
  *event = list->current->event;
  // Past the last node the cursor becomes null, which the next read reports as MIDIEVENT_NONE.
  list->current = list->current->next;
}

void MidiTrackStore::rewindlist(EventList *list) {
  list->current = list->first;
}

void MidiTrackStore::clearlist(EventList *list) {
  list->first = nullptr;
  list->current = nullptr;
  list->size = 0;
}

void MidiTrackStore::freelist(EventList *list) {
  if (list->first == nullptr) return;
  EventNode *node = list->first;
  while (node != nullptr) {
    // The link is copied out first, since the node's memory is gone after the delete.
    EventNode *next = node->next;
    delete node;
    node = next;
  }
  clearlist(list);
}

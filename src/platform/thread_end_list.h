// The list of releases due when a thread ends, kept by each platform's port
// in one per-thread slot (a pthread key, a fiber-local slot) whose
// destructor runs the list. Shared by platform/posix/port_posix.cc and
// platform/windows/port_windows.cc; not an interface of its own.
#ifndef CORVANE_PLATFORM_THREAD_END_LIST_H_
#define CORVANE_PLATFORM_THREAD_END_LIST_H_

#include <new>

namespace corvane::platform {

struct ThreadEndEntry {
  void (*release)(void*);
  void* p;
  ThreadEndEntry* next;
};

// Runs and frees every entry of a slot's list.
inline void RunThreadEndList(void* list) {
  for (auto* e = static_cast<ThreadEndEntry*>(list); e != nullptr;) {
    ThreadEndEntry* next = e->next;
    e->release(e->p);
    delete e;
    e = next;
  }
}

// Adds release(p) to the list whose head `get` reads and `set` stores, or
// replaces the pointer of an entry with the same release. False when the
// entry cannot be made or stored.
template <typename Get, typename Set>
bool AddThreadEnd(void (*release)(void*), void* p, Get get, Set set) {
  auto* head = static_cast<ThreadEndEntry*>(get());
  for (ThreadEndEntry* e = head; e != nullptr; e = e->next) {
    if (e->release == release) {
      e->p = p;
      return true;
    }
  }
  auto* e = new (std::nothrow) ThreadEndEntry{release, p, head};
  if (e == nullptr) return false;
  if (!set(e)) {
    delete e;
    return false;
  }
  return true;
}

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_THREAD_END_LIST_H_

// Critical sections: recursive, in-process locks kept inside the caller's CRITICAL_SECTION.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/base/program_start.h"
#include "platform/sync/sync.h"

namespace {

struct CriticalSectionImpl {
  pthread_mutex_t mutex;
};
static_assert(sizeof(CriticalSectionImpl) <= sizeof(CRITICAL_SECTION));
static_assert(alignof(CriticalSectionImpl) <= alignof(CRITICAL_SECTION));

CriticalSectionImpl* Impl(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<CriticalSectionImpl*>(section->opaque));
}

void Check(int result, const char* what) {
  // Only misuse fails here (a section never initialised, or left by a thread that does not own it).
  if (result != 0) {
    std::fprintf(stderr, "%s: %s failed (%d): critical section misused\n", winhost::ProgramName(), what,
                 result);
    std::abort();
  }
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A recursive mutex also knows its owner: leaving a section one does not own is caught, not ignored.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  CriticalSectionImpl* impl = std::construct_at(reinterpret_cast<CriticalSectionImpl*>(section->opaque));
  Check(pthread_mutex_init(&impl->mutex, &attributes), "InitializeCriticalSection");
  pthread_mutexattr_destroy(&attributes);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Check(pthread_mutex_lock(&Impl(section)->mutex), "EnterCriticalSection");
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&Impl(section)->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  Check(pthread_mutex_unlock(&Impl(section)->mutex), "LeaveCriticalSection");
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_destroy(&Impl(section)->mutex);
  std::destroy_at(Impl(section));
}

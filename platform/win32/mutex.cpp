// Recursive lock over a critical section, which is recursive by nature.
#include "platform/mutex.h"

#include <windows.h>

#include <new>

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RecursiveMutex), "storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(RecursiveMutex), "storage not aligned enough");

static CRITICAL_SECTION* Native(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

// Since Vista InitializeCriticalSection cannot fail (its event is created when first needed).
RecursiveMutex::RecursiveMutex() { InitializeCriticalSection(new (m_storage) CRITICAL_SECTION); }

RecursiveMutex::~RecursiveMutex() { DeleteCriticalSection(Native(m_storage)); }

void RecursiveMutex::Lock() { EnterCriticalSection(Native(m_storage)); }

void RecursiveMutex::Unlock() { LeaveCriticalSection(Native(m_storage)); }

}  // namespace platform

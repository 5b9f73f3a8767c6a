// Where a batch runs on one thread (Windows, the page): its folder calls
// keep the folder in use for the process, and a thread costs more than it
// gives.
#include "threads.h"

int UsableProcessors() { return 1; }

int Threads::Start(int /*count*/, void (* /*work*/)(void* context, int index),
                   void* /*context*/) {
  started = 0;
  return 0;
}

void Threads::Join() {}

void RaiseDescriptorLimit() {}
int WorkersTheDescriptorsAllow(int /*each*/) { return Threads::kMost; }
bool WaitForDescriptor(int /*error*/) { return false; }
void DescriptorClosed() {}
void WorkerWaitsHoldingNone(bool /*waits*/) {}

void Threads::RunTask(void* /*task*/) {}

Gate::Gate() = default;
Gate::~Gate() = default;
void Gate::Lock() {}
void Gate::Unlock() {}
void Gate::Wait(int /*milliseconds*/) {}
void Gate::WakeAll() {}

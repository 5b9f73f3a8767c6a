#ifndef MELSEP_PLATFORM_THREADS_H
#define MELSEP_PLATFORM_THREADS_H

// Threads for a batch's workers, and the gate they and the thread that
// started them pass each other by. Where the build runs no threads
// (Windows, the page) none start, and a batch cuts on its own thread.

#include <cstddef>

// Whether this build runs threads at all, known as it compiles, so that a
// build without them carries no code for them.
#if defined(MELSEP_THREADS)
constexpr bool kThreadsRun = true;
#else
constexpr bool kThreadsRun = false;
#endif

// The processors this process may run on (taskset and cgroups' affinity
// included): at least 1.
int UsableProcessors();

// Workers started together and waited for together.
class Threads {
 public:
  static constexpr int kMost = 64;

  // Starts work(context, k) for k from 0, up to `count` (at most kMost) of
  // them, each on a thread of its own; returns how many started (0 where
  // the build runs no threads, or none could be had).
  int Start(int count, void (*work)(void* context, int index), void* context);
  // Waits for every one started.
  void Join();
  // A started thread's first call.
  static void RunTask(void* task);

 private:
  struct Task {
    void (*work)(void* context, int index);
    void* context;
    int index;
  };
  // Unused where the build runs no threads.
  [[maybe_unused]] Task tasks[kMost];
  [[maybe_unused]] alignas(8) unsigned char handles[kMost * 8];
  int started;
};

// The descriptors that a batch's workers share under the process's limit.
// Raises that limit to the most the system allows this process (the soft
// one to the hard one), as a program that needs many should: the default
// soft limit of 1,024 is a wall for no reason here.
void RaiseDescriptorLimit();
// How many workers it leaves room for beside those open now, each holding
// at most `each` at once: at least 1.
int WorkersTheDescriptorsAllow(int each);
// After an open failed with `error`: true when that was for want of a
// descriptor and another worker freed one while this thread waited, so
// that the open is worth another try; false at once where no other worker
// runs, or every other one waits too. errno is kept.
bool WaitForDescriptor(int error);
// Tells the waiters that a descriptor was closed.
void DescriptorClosed();
// A worker that waits for something else, holding no descriptor, says so
// (true), and again when it goes on (false): meanwhile it frees none.
void WorkerWaitsHoldingNone(bool waits);

// A lock, and one condition on it that every waiter wakes for.
class Gate {
 public:
  Gate();
  // Trivial only where the build runs no threads.
  ~Gate();  // NOLINT(performance-trivially-destructible)
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Lock();
  void Unlock();
  // Holding the lock: gives it up until WakeAll, or `milliseconds` pass
  // (0: no limit), and has it again. A waiter may wake for no reason, and
  // must look again at what it waits for.
  void Wait(int milliseconds = 0);
  void WakeAll();

 private:
  // The system's mutex and condition, where the build runs threads.
  [[maybe_unused]] alignas(16) unsigned char state[192];
};

#endif  // MELSEP_PLATFORM_THREADS_H

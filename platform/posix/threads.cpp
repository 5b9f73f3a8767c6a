// Threads through POSIX's.
#include "threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "posix/retry.h"

namespace {

// Runs workers on POSIX threads and gives them a lock with one condition to wait on. Start fills a
// task for each worker and passes its address to pthread_create; the new thread goes through
// RunWorker to RunTask, which calls the work. The tasks live in the Threads object, so Join must
// come before that object goes. A Gate builds its mutex and condition inside its own bytes, and
// its other methods reach them through StateOf.
struct GateState {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

GateState& StateOf(unsigned char* storage) {
  return *std::launder(reinterpret_cast<GateState*>(storage));
}

// The workers running, those of them waiting for a descriptor, and the
// descriptors closed: constant-initialized, so that no start pays for them.
std::atomic<int> workersRunning{0};
std::atomic<int> descriptorWaiters{0};
std::atomic<unsigned> descriptorsClosed{0};
pthread_mutex_t descriptorMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t descriptorFreed = PTHREAD_COND_INITIALIZER;

void WakeDescriptorWaiters() {
  if (descriptorWaiters.load() > 0) {
    pthread_mutex_lock(&descriptorMutex);
    pthread_cond_broadcast(&descriptorFreed);
    pthread_mutex_unlock(&descriptorMutex);
  }
}

// What a thread runs: a task of its Threads, which outlives it.
extern "C" void* RunWorker(void* task) {
  Threads::RunTask(task);
  return nullptr;
}

}  // namespace

int UsableProcessors() {
#if defined(__linux__)
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
    const int count = CPU_COUNT(&usable);
    if (count > 0) {
      return count;
    }
  }
#endif
  // Reached on Linux too when the affinity call fails, as it does where the kernel's mask is
  // larger than cpu_set_t.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int Threads::Start(int count, void (*work)(void* context, int index),
                   void* context) {
  static_assert(sizeof handles >= kMost * sizeof(pthread_t),
                "room for the threads' handles");
  auto* const threads = reinterpret_cast<pthread_t*>(handles);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Some C libraries give a thread far less stack than a process has, and
  // a run keeps its lines on the stack; the pages cost nothing unused.
  pthread_attr_setstacksize(&attributes, std::size_t{2} << 20U);
  started = 0;
  for (int k = 0; k < count && k < kMost; ++k) {
    tasks[k] = {work, context, k};
    workersRunning.fetch_add(1);
    if (pthread_create(&threads[k], &attributes, RunWorker, &tasks[k]) != 0) {
      workersRunning.fetch_sub(1);
      break;
    }
    ++started;
  }
  pthread_attr_destroy(&attributes);
  return started;
}

void Threads::RunTask(void* task) {
  const Task& what = *static_cast<Task*>(task);
  what.work(what.context, what.index);
  // One fewer that could free a descriptor: the waiters look again.
  workersRunning.fetch_sub(1);
  WakeDescriptorWaiters();
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  // macOS gives an unlimited hard limit and refuses a soft one past
  // OPEN_MAX: a bound that any system takes, and far more than a batch
  // holds.
  constexpr rlim_t kEnough = 65536;
  limit.rlim_cur = limit.rlim_max < kEnough ? limit.rlim_max : kEnough;
  setrlimit(RLIMIT_NOFILE, &limit);
}

int WorkersTheDescriptorsAllow(int each) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY || each <= 0) {
    return Threads::kMost;
  }
  // The lowest free descriptor stands for those open now: the standard
  // streams, the batch's lock and folders.
  const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (lowest >= 0) {
    close(lowest);
  }
  const long long left = static_cast<long long>(limit.rlim_cur) -
                         (lowest >= 0 ? lowest : 3) - each;
  const long long workers = left / each;
  return workers < 1                ? 1
         : workers > Threads::kMost ? Threads::kMost
                                    : static_cast<int>(workers);
}

bool WaitForDescriptor(int error) {
  if (error != EMFILE && error != ENFILE) {
    return false;
  }
  const unsigned seen = descriptorsClosed.load();
  pthread_mutex_lock(&descriptorMutex);
  descriptorWaiters.fetch_add(1);
  bool freed = false;
  // A bound on the wait, should a worker hold its descriptors long.
  for (int turn = 0; turn < 600; ++turn) {
    freed = descriptorsClosed.load() != seen;
    if (freed || descriptorWaiters.load() >= workersRunning.load() ||
        RunSignalCaught()) {
      break;
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50000000;
    if (until.tv_nsec >= 1000000000) {
      until.tv_nsec -= 1000000000;
      ++until.tv_sec;
    }
    pthread_cond_timedwait(&descriptorFreed, &descriptorMutex, &until);
  }
  descriptorWaiters.fetch_sub(1);
  pthread_mutex_unlock(&descriptorMutex);
  // Another that gave up waiting may be the last one to: it looks again.
  WakeDescriptorWaiters();
  errno = error;
  return freed;
}

void DescriptorClosed() {
  descriptorsClosed.fetch_add(1);
  WakeDescriptorWaiters();
}

void WorkerWaitsHoldingNone(bool waits) {
  workersRunning.fetch_add(waits ? -1 : 1);
  WakeDescriptorWaiters();
}

void Threads::Join() {
  auto* const threads = reinterpret_cast<pthread_t*>(handles);
  for (int k = 0; k < started; ++k) {
    pthread_join(threads[k], nullptr);
  }
  // A second Join then waits for nothing, as joining a thread twice is undefined.
  started = 0;
}

Gate::Gate() {
  static_assert(sizeof state >= sizeof(GateState), "room for the gate");
  auto* const gate = new (state) GateState;
  pthread_mutex_init(&gate->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  // Timed waits by a clock that never jumps.
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&gate->condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

Gate::~Gate() {
  GateState& gate = StateOf(state);
  pthread_cond_destroy(&gate.condition);
  pthread_mutex_destroy(&gate.mutex);
}

void Gate::Lock() { pthread_mutex_lock(&StateOf(state).mutex); }

void Gate::Unlock() { pthread_mutex_unlock(&StateOf(state).mutex); }

void Gate::Wait(int milliseconds) {
  GateState& gate = StateOf(state);
  if (milliseconds <= 0) {
    pthread_cond_wait(&gate.condition, &gate.mutex);
    return;
  }
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  // The sum may pass a second, and tv_nsec must stay below 1000000000: 1500 ms from .7 s gives
  // 1200000000, so tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
  const long long nanoseconds =
      until.tv_nsec + static_cast<long long>(milliseconds % 1000) * 1000000;
  until.tv_sec +=
      static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000);
  until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  pthread_cond_timedwait(&gate.condition, &gate.mutex, &until);
}

void Gate::WakeAll() { pthread_cond_broadcast(&StateOf(state).condition); }

// Threads through POSIX's.
#include "threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <ctime>
#include <new>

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
    // Stopping at the first failure keeps the valid handles at the front, where Join walks: if the
    // fifth creation fails, 0 to 3 run and Start returns 4.
    if (pthread_create(&threads[k], &attributes, RunWorker, &tasks[k]) != 0) {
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

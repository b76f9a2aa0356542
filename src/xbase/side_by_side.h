// Work split into parts that run on threads of their own, for the passes
// over a whole table or index (key gathering, bulk sort).
#ifndef VALKR_XBASE_SIDE_BY_SIDE_H_
#define VALKR_XBASE_SIDE_BY_SIDE_H_

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace xbase {

// The parts a pass over many items is split into: up to most (eight for
// the passes that mostly wait for memory), never more than the machine runs
// at once.
inline std::size_t SideBySideParts(std::size_t most = 8) {
  return std::min<std::size_t>(most, std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(0) ... work(parts - 1) side by side, work(0) on this thread.  A
// part whose thread the system refuses runs here after the others start.
template <class Work>
void RunSideBySide(std::size_t parts, const Work& work) {
  struct Job {
    const Work* work;
    std::size_t part;
    pthread_t thread;
    bool started;
    static void* Run(void* job) {
      auto* self = static_cast<Job*>(job);
      (*self->work)(self->part);
      return nullptr;
    }
  };
  std::vector<Job> jobs(parts);
  for (std::size_t i = 1; i < parts; ++i) {
    jobs[i] = {&work, i, {}, false};
    jobs[i].started = pthread_create(&jobs[i].thread, nullptr, Job::Run, &jobs[i]) == 0;
  }
  if (parts > 0) work(0);
  for (std::size_t i = 1; i < parts; ++i) {
    if (jobs[i].started)
      pthread_join(jobs[i].thread, nullptr);
    else
      work(i);
  }
}

// Ends a worker thread that waits on wake under mutex until *stopping is
// set: sets it, wakes the thread and waits for it to end.
inline void StopWorker(pthread_mutex_t* mutex, pthread_cond_t* wake, bool* stopping,
                       pthread_t thread) {
  pthread_mutex_lock(mutex);
  *stopping = true;
  pthread_cond_broadcast(wake);
  pthread_mutex_unlock(mutex);
  pthread_join(thread, nullptr);
}

}  // namespace xbase

#endif  // VALKR_XBASE_SIDE_BY_SIDE_H_

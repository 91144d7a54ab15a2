// Threads that run posted jobs: a GLib pool, either of one thread of its own that runs them one at
// a time in the order they were posted, or one that starts each job at once on a thread of its own.
#pragma once

#include <glib.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace pellivar {

class Worker {
 public:
  enum class Jobs {
    one_at_a_time,  // in posted order, on one thread
    each_at_once,   // none waits for another
  };

  // `name` is the threads' name as tools show it (at most 15 bytes).
  explicit Worker(std::string name, Jobs jobs = Jobs::one_at_a_time)
      : name_(std::move(name)),
        pool_(jobs == Jobs::one_at_a_time ? g_thread_pool_new(run, this, 1, TRUE, nullptr)
                                          : g_thread_pool_new(run, this, -1, FALSE, nullptr)) {}
  ~Worker() { stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // A job posted once the worker has stopped is dropped.
  void post(std::function<void()> job) {
    if (!pool_) return;
    g_thread_pool_push(pool_, new std::function<void()>(std::move(job)), nullptr);
  }

  // Finishes the jobs already posted, then ends the threads.
  void stop() {
    if (pool_) g_thread_pool_free(std::exchange(pool_, nullptr), FALSE, TRUE);
  }

 private:
  static void run(gpointer data, gpointer self) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    // GLib names a pool's threads after the program; ours tell their job.
    pthread_setname_np(pthread_self(), static_cast<Worker*>(self)->name_.c_str());
    (*job)();
  }

  std::string name_;
  GThreadPool* pool_;
};

}  // namespace pellivar

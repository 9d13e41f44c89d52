/*
 * Runs a callback on a pthread with a chosen stack size and hands its Status back to the waiting
 * caller; it also names the calling thread and reads its stack size. The job lives on the caller's
 * stack and reaches the new thread by pointer, which holds only because the caller joins before it
 * returns.
 */
#include "base/threads.h"

#include <pthread.h>

#include <string>

namespace talvoro {
namespace {

// A longer name makes pthread_setname_np fail and leaves the old name in place, so the name is cut
// first.
constexpr std::size_t kKeptNameBytes = 15;

struct ThreadJob {
  const std::function<Status()>* fn;
  std::string_view thrown_text;
  Status result;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result = (*job->fn)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process.
    job->result = fail(std::string(job->thrown_text));
  }
  return nullptr;
}

}  // namespace

void name_this_thread(std::string_view name) {
  const std::string shown(name.substr(0, kKeptNameBytes));
  pthread_setname_np(pthread_self(), shown.c_str());
}

std::size_t this_thread_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<Status()>& fn,
                                std::string_view thrown_text) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("atribut thread gagal dibuat");
  ThreadJob job{&fn, thrown_text, {}};
  pthread_t thread;
  // Sizes below the system's minimum are refused here, and then no thread is created.
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  const bool started = sized && pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fail("thread konfigurasi gagal dimulai");
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace talvoro

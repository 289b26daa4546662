// ZorLoader::Server: one server-loop thread with an object registry of its
// own. Every server object of the loader runs on a Server of its own; the
// objects are registered into its registry from other threads once the
// thread runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include <l4/re/util/object_registry>
#include <l4/sys/capability>
#include <l4/sys/thread>

namespace ZorLoader {

class Server {
 public:
  Server() noexcept = default;
  // A started thread serves for the rest of the run; nothing is undone.
  ~Server() = default;
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Creates the thread and returns once its registry exists. Throws
  // L4::Runtime_error(result, "creating server thread") when the thread
  // cannot be created. A started server ignores further calls.
  void start();

  // Null until start() has returned.
  [[nodiscard]] L4Re::Util::Object_registry *registry() const {
    return registry_.load(std::memory_order_acquire);
  }
  // The thread's capability (invalid until started).
  [[nodiscard]] L4::Cap<L4::Thread> thread() const { return thread_; }
  [[nodiscard]] bool started() const { return registry() != nullptr; }

 private:
  static void *body(void *arg);

  std::atomic<L4Re::Util::Object_registry *> registry_{nullptr};
  L4::Cap<L4::Thread> thread_;
  pthread_t pthread_{};
  pthread_mutex_t start_lock_ = PTHREAD_MUTEX_INITIALIZER;  // guards start() itself
};

}  // namespace ZorLoader

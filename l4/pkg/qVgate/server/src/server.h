// The records of the gateway's four service threads and their start.
//
// Each service runs its own registry server on a thread of its own. The
// records live for the program's lifetime; the process-wide table holds a
// pointer to each record whose thread could be started.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "binary_semaphore.h"

namespace qvgate {

struct Service_ports;

// In the order the services are started.
enum class Service : unsigned { vfs = 0, msg = 1, irq_state = 2, reetime = 3 };
inline constexpr unsigned kServiceCount = 4;

struct Server_thread {
  char name[32] = {};  // the capability name the service registers under
  pthread_t thread{};
  // Held while a request waits for the normal world's answer; released by
  // the dispatcher thread (so a binary semaphore, not a mutex). Open at start.
  Binary_semaphore wait_lock{true};
  // Closed by the creator, opened by the new thread once it has registered
  // its service (or given up).
  Binary_semaphore start_lock{true};
  // Values from a notification handler: "qvgate_vfs": the REE file buffer's
  // address and size (command 65; guarded by value_lock together);
  // "qvgate_reetime": seconds and nanoseconds of the last answer (written
  // before the answer releases the request, read after it).
  std::mutex value_lock;
  std::atomic<uint64_t> value{0};
  std::atomic<uint64_t> value2{0};
  std::atomic<uint64_t> valid{0};  // "qvgate_vfs": 1 once command 65 has arrived (release)
  // A request of this service waits for its answer (set before it is
  // posted, cleared by the answer that releases it).
  std::atomic<bool> waiting{false};
  uint64_t token = 0;       // w2 of this service's out-ring requests
  bool registered = false;  // written by the thread before it opens start_lock
};

// The record of a service, or null when it is missing.
[[nodiscard]] Server_thread *server_thread(Service s);

// Starts the four service threads in order, each waited for until it has
// registered (or given up). Returns 0; -1 when the record of "qvgate_vfs"
// or of "qvgate_irq_state" is missing or a thread could not be created.
[[nodiscard]] int start_services(const Service_ports &ports);

}  // namespace qvgate

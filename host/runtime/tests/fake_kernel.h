// A stand-in for the kernel's side of the transport, for testing the
// runtime without a kernel: it serves connections on a thread of its own
// and hands every request to a handler the test supplies.
#pragma once

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <l4/re/env.h>
#include <wire/wire.h>

namespace fake_kernel {

struct Request {
  int conn = -1;  // the connection's number
  host_wire::Sys_request head{};
  std::vector<uint64_t> words;
  std::vector<uint64_t> br;
  std::string payload;
};

struct Reply {
  bool send = true;  // false: no reply (the thread stays blocked)
  uint32_t error = 0;
  uint64_t label = 0;
  l4_msgtag_t tag = l4_msgtag(0, 0, 0, 0);
  std::vector<uint64_t> words;
  std::vector<host_wire::Map_insn> maps;
  std::string payload;
  std::vector<int> fds;      // sent, then closed here
  std::vector<uint8_t> raw;  // when not empty, sent instead of all the above
};

struct Boot {
  std::vector<std::string> args{"fake_task"};
  std::vector<std::string> env{"FAKE=1"};
  std::vector<l4re_env_cap_entry_t> caps;  // end entry added
  uint64_t std_caps[9] = {L4_BASE_PARENT_CAP,    L4_BASE_RM_CAP,     L4_BASE_MEM_ALLOC_CAP,
                          L4_BASE_LOG_CAP,       L4_BASE_THREAD_CAP, L4_BASE_FACTORY_CAP,
                          L4_BASE_SCHEDULER_CAP, L4_BASE_TASK_CAP,   32};
  uint64_t task_id = 7;
  uint64_t clock_scale_ppm = 1'000'000;
};

std::vector<uint8_t> boot_payload(const Boot &b);

class Kernel {
 public:
  using Handler = std::function<Reply(const Request &)>;

  static constexpr uint64_t kRamSize = 1 << 20;

  Kernel();
  ~Kernel();

  // A new connection; returns the task side's descriptor (the caller owns
  // it). The connection's number is conn_count() - 1 afterwards.
  int connect();
  void close_conn(int conn);
  unsigned conn_count();
  bool conn_closed(int conn);
  // Waits (at most 5 s) until the connection is seen closed.
  bool wait_closed(int conn);

  // Requests other than hello/thread_connect go to the handler; without
  // one, IPC is answered with label 0 and no words, log and exit get the
  // default treatment. Hello answers `boot`; thread_connect makes a new
  // connection.
  void set_handler(Handler h);
  Boot boot;
  std::atomic<bool> cut_hello{false};  // answer hello with cut boot information

  std::vector<Request> requests();  // everything received, in order
  // Waits (at most 5 s) until `n` requests were received; returns them.
  std::vector<Request> wait_requests(size_t n);
  void clear_requests();
  std::vector<std::string> log_lines();

  int ram_fd() const { return ram_fd_; }
  uint8_t *ram() const { return ram_; }
  int kip_fd() const { return kip_fd_; }
  void set_kip_word(uint64_t off, uint64_t v);

 private:
  void loop();
  void serve(int conn);
  void send_reply(int fd, const Reply &r);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> fds_;  // kernel side, -1 when closed
  std::vector<bool> closed_;
  Handler handler_;
  std::vector<Request> requests_;
  std::vector<std::string> logs_;
  int wake_[2] = {-1, -1};
  int ram_fd_ = -1;
  int kip_fd_ = -1;
  uint8_t *ram_ = nullptr;
  uint64_t *kip_ = nullptr;
  std::atomic<bool> stop_{false};
  pthread_t native_{};
};

}  // namespace fake_kernel

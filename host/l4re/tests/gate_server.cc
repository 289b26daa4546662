/*
 * One thread attached to the loader task waits on the bound gates, decodes what arrives and
 * records it under mu_. The constructor waits until that thread has said whether attaching and
 * binding worked. Then run turns each received label back into a gate index, and serve_one checks
 * the message by gate kind, records it and replies. Tests read copies of the records, waiting on
 * cv_ for an exit signal or the end of a report. Destruction sets stop_ and joins.
 */
#include "gate_server.h"

#include <unistd.h>

#include <algorithm>

#include <host_runtime/adopt.h>
#include <l4/re/protocols.h>
#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <l4/sys/thread.h>

#include "report_wire.h"

namespace l4re_test {

namespace {

// The step of 4 keeps the low two label bits free, because the kernel merges capability rights
// into them. Gate 2 gets 0x108; a received 0x10b masks to 0x108 and gives index 2 again.
constexpr l4_umword_t kLabelBase = 0x100;  // gate i has label kLabelBase + 4 * i
// The receive side ends after 50 ms, so run looks at stop_ even when nobody sends.
constexpr l4_timeout_t kPoll = l4_timeout(L4_IPC_TIMEOUT_NEVER_16, l4_timeout_rel_us(50'000));

// Variable data at word 1 (u64 length, bytes from word 2) of `words`.
bool get_bytes(const l4_utcb_t *u, unsigned words, std::string *out) {
  if (words < 2) return false;
  l4_umword_t n = u->mrs.mr[1];
  // The check above keeps words - 2 from wrapping; 5 received words allow at most 24 bytes.
  if (n > (words - 2) * sizeof(l4_umword_t)) return false;
  out->assign(reinterpret_cast<const char *>(&u->mrs.mr[2]), n);
  return true;
}

}  // namespace

Gate_server::Gate_server(host::Machine &m, host::Task_ref task, std::vector<Served_gate> gates)
    : gates_(std::move(gates)) {
  thread_ = std::thread([this, &m, task] { run(&m, task); });
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait_for(g, std::chrono::seconds(20), [this] { return started_; });
}

Gate_server::~Gate_server() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void Gate_server::run(host::Machine *m, host::Task_ref task) {
  bool ok = false, adopted = false;
  auto lt = m->attach_current_thread(task);
  // adopted is kept apart from ok: when only a bind fails, the thread must still be released at
  // the end of run.
  if (lt && host_runtime_adopt_thread(lt->fd, lt->cap) == 0) {
    ok = adopted = true;
    for (std::size_t i = 0; i < gates_.size(); ++i)
      ok = ok && l4_error(l4_ipc_gate_bind_thread(gates_[i].idx, lt->cap, kLabelBase + 4 * i)) == 0;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    bound_ok_ = ok;
    started_ = true;
  }
  cv_.notify_all();
  if (!adopted) {
    if (lt) ::close(lt->fd);
    return;
  }

  l4_utcb_t *u = l4_utcb();
  while (ok && !stop_.load()) {
    l4_umword_t label = 0;
    l4_msgtag_t tag = l4_ipc_wait(u, &label, kPoll);
    if (tag.has_error()) continue;
    l4_umword_t l = label & ~3UL;
    // The lower bound is tested first, since the unsigned subtraction would wrap for smaller
    // labels.
    if (l < kLabelBase || (l - kLabelBase) / 4 >= gates_.size()) {
      (void)l4_ipc_reply(u, l4_msgtag(-L4_ENOSYS, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
      continue;
    }
    serve_one(unsigned((l - kLabelBase) / 4), tag);
  }
  int fd = host_runtime_release_thread();
  if (fd >= 0) ::close(fd);
}

void Gate_server::serve_one(unsigned index, l4_msgtag_t tag) {
  l4_utcb_t *u = l4_utcb();
  long answer = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> g(mu_);
    switch (gates_[index].kind) {
      case Gate_kind::parent:
        if (tag.label() == L4RE_PROTO_PARENT && tag.words() >= 3 &&
            uint32_t(u->mrs.mr[0]) == L4RE_PARENT_OP_SIGNAL)
          exits_.push_back(Exit_signal{u->mrs.mr[1], u->mrs.mr[2]});
        else
          answer = -L4_EBADPROTO;
        break;
      case Gate_kind::report:
        if (get_report_line(u, tag.words(), &text))
          report_.push_back(text);
        else
          answer = -L4_EINVAL;
        break;
      case Gate_kind::log:
        if (tag.label() == L4_PROTO_LOG && uint32_t(u->mrs.mr[0]) == L4RE_LOG_OP_WRITE &&
            get_bytes(u, tag.words(), &text))
          log_ += text;
        else
          answer = -L4_EBADPROTO;
        break;
      case Gate_kind::ns:
        if (tag.label() == L4RE_PROTO_NAMESPACE && get_bytes(u, tag.words(), &text)) {
          queries_.push_back(text.substr(0, text.find('\0')));
          answer = -L4_ENOENT;
        } else {
          answer = -L4_EBADPROTO;
        }
        break;
    }
  }
  // The record is stored before the reply goes out, so a client that has its answer knows the test
  // can already see it.
  cv_.notify_all();
  (void)l4_ipc_reply(u, l4_msgtag(answer, 0, 0, 0), L4_IPC_SEND_TIMEOUT_0);
}

void Gate_server::clear() {
  std::lock_guard<std::mutex> g(mu_);
  exits_.clear();
  report_.clear();
  log_.clear();
  queries_.clear();
}

std::optional<Exit_signal> Gate_server::wait_exit(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> g(mu_);
  // The signal is not removed, so repeated calls return the same one until clear().
  if (!cv_.wait_for(g, d, [this] { return !exits_.empty(); })) return std::nullopt;
  return exits_.front();
}

std::vector<std::string> Gate_server::wait_report(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> g(mu_);
  // The result of the wait is ignored: after a time-out the caller gets the lines so far, and 0 ms
  // just polls.
  cv_.wait_for(g, d, [this] { return std::find(report_.begin(), report_.end(), "end") != report_.end(); });
  return report_;
}

std::string Gate_server::log_text() {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

std::vector<std::string> Gate_server::ns_queries() {
  std::lock_guard<std::mutex> g(mu_);
  return queries_;
}

}  // namespace l4re_test

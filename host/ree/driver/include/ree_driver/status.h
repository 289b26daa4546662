// Status values of the normal world's TEE driver, and a small result type.
#pragma once

#include <optional>
#include <utility>

namespace ree_driver {

enum class Status {
  ok,
  bad_argument,       // the caller's request cannot be expressed
  bad_layout,         // queue memory or pool too small, misaligned, too big
  version_not_ready,  // the version record has not been written yet
  bad_version,        // the version record is malformed
  already_started,    // start() ran before; the pool is registered only once
  not_started,        // the driver has not (successfully) started
  failed,             // start-up failed earlier; the driver is unusable
  stopped,            // the driver is shutting down
  busy,               // no ring capacity within the time-out
  timeout,            // no echo within the time-out
  out_of_memory,      // the shared-memory pool is exhausted
  bad_echo,           // the echo carrying our token differs from the command
  refused,            // the secure side left the message record unchanged
  bad_reply,          // the secure side wrote an inconsistent record
  secure_side_lost,   // a core service of the secure side has died: no request can be served
};

[[nodiscard]] const char *to_string(Status s);

// A value or the reason why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : status_(Status::ok), value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status s) : status_(s) {}                                    // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return status_ == Status::ok; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] Status status() const { return status_; }
  T &value() & { return *value_; }
  const T &value() const & { return *value_; }
  T &&value() && { return std::move(*value_); }
  T *operator->() { return &*value_; }
  const T *operator->() const { return &*value_; }
  T &operator*() & { return *value_; }
  const T &operator*() const & { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace ree_driver

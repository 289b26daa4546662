// Until the storage client library has its file and identity functions:
// the object store answers "unavailable" and the device has no identifier;
// the REE clock is already the gateway's. (Replaced by sst_backend.cc and
// device_identity_sst.cc when storage is built.)
#include <cstdint>

#include <utee_backend.h>

#include "device_identity.h"
#include "ree_clock.h"

namespace gp {

int query_unique_id(std::uint8_t *, std::uint64_t *) {
  return -1;
}

namespace {

class Pending_backend : public utee::Backend {
 public:
  utee::Store_result read(std::string_view, std::vector<std::uint8_t> &) override {
    return utee::Store_result::Unavailable;
  }
  utee::Store_result write(std::string_view, std::span<const std::uint8_t>) override {
    return utee::Store_result::Unavailable;
  }
  utee::Store_result remove(std::string_view) override { return utee::Store_result::Unavailable; }
  utee::Store_result rename(std::string_view, std::string_view) override {
    return utee::Store_result::Unavailable;
  }
  utee::Store_result list(std::string_view, std::vector<std::string> &) override {
    return utee::Store_result::Unavailable;
  }
  utee::Store_result ree_time_ms(std::uint64_t &ms) override { return ree_clock_ms(ms); }
};

}  // namespace
}  // namespace gp

namespace utee {
Backend &backend() {
  static gp::Pending_backend b;
  return b;
}
}  // namespace utee

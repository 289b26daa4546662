// An object store in memory for liboptee's unit tests, with switches for
// the failures a real store can answer and a settable REE clock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utee_backend.h>

namespace optee_test {

class Memory_backend : public utee::Backend {
 public:
  utee::Store_result read(std::string_view name, std::vector<std::uint8_t> &out) override;
  utee::Store_result write(std::string_view name, std::span<const std::uint8_t> data) override;
  utee::Store_result remove(std::string_view name) override;
  utee::Store_result rename(std::string_view from, std::string_view to) override;
  utee::Store_result list(std::string_view prefix, std::vector<std::string> &names) override;
  utee::Store_result ree_time_ms(std::uint64_t &ms) override;

  // Test controls.
  void clear();
  std::map<std::string, std::vector<std::uint8_t>> files();
  void put(const std::string &name, std::vector<std::uint8_t> data);
  void set_ree_ms(std::uint64_t ms);
  // Every call answers `r` (Ok: normal service again).
  void fail_all(utee::Store_result r);
  // Writes answer No_space once `limit` bytes are stored in all.
  void set_space(std::optional<std::size_t> limit);
  void corrupt(const std::string &name);  // reads of `name` answer Corrupt

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
  std::map<std::string, bool, std::less<>> corrupt_;
  std::uint64_t ree_ms_ = 1'700'000'000'000ull;
  utee::Store_result fail_ = utee::Store_result::Ok;
  std::optional<std::size_t> space_;
};

// The backend that utee::backend() gives in the unit tests.
Memory_backend &memory_backend();

}  // namespace optee_test

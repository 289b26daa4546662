/*
 * Keeps named byte strings in a map and answers storage calls from it under one mutex. The storage
 * calls and the REE clock first look at the forced failure, so a test can make them fail without
 * touching the files. The test controls skip that check and work while a failure is set. The mutex
 * is not recursive, so no method here calls another one while holding it.
 */
#include "memory_backend.h"

namespace optee_test {

using utee::Store_result;

Store_result Memory_backend::read(std::string_view name, std::vector<std::uint8_t> &out) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  auto it = files_.find(name);
  if (it == files_.end()) return Store_result::Not_found;
  // Looked up after the file itself, so a mark on a name without a file still answers Not_found.
  // `out` changes only on success.
  if (corrupt_.find(name) != corrupt_.end()) return Store_result::Corrupt;
  out = it->second;
  return Store_result::Ok;
}

Store_result Memory_backend::write(std::string_view name, std::span<const std::uint8_t> data) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  if (space_) {
    std::size_t used = 0;
    // The file being replaced does not count. With a limit of 100 and files a = 60 and b = 30,
    // writing 70 bytes to a fits (30 + 70), 71 do not.
    for (const auto &[n, f] : files_)
      if (n != name) used += f.size();
    if (used + data.size() > *space_) return Store_result::No_space;
  }
  files_[std::string(name)] = std::vector<std::uint8_t>(data.begin(), data.end());
  // New contents end an earlier corrupt() on this name.
  corrupt_.erase(std::string(name));
  return Store_result::Ok;
}

Store_result Memory_backend::remove(std::string_view name) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  auto it = files_.find(name);
  if (it == files_.end()) return Store_result::Not_found;
  files_.erase(it);
  corrupt_.erase(std::string(name));
  return Store_result::Ok;
}

Store_result Memory_backend::rename(std::string_view from, std::string_view to) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  auto it = files_.find(from);
  if (it == files_.end()) return Store_result::Not_found;
  // An existing target is never overwritten, and renaming a file to itself answers Exists too.
  if (files_.find(to) != files_.end()) return Store_result::Exists;
  auto data = std::move(it->second);
  files_.erase(it);
  files_[std::string(to)] = std::move(data);
  return Store_result::Ok;
}

Store_result Memory_backend::list(std::string_view prefix, std::vector<std::string> &names) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  names.clear();
  for (const auto &[n, f] : files_)
    if (n.starts_with(prefix)) names.push_back(n);
  return Store_result::Ok;
}

Store_result Memory_backend::ree_time_ms(std::uint64_t &ms) {
  std::lock_guard<std::mutex> g(mu_);
  if (fail_ != Store_result::Ok) return fail_;
  ms = ree_ms_;
  return Store_result::Ok;
}

void Memory_backend::clear() {
  std::lock_guard<std::mutex> g(mu_);
  files_.clear();
  corrupt_.clear();
  fail_ = Store_result::Ok;
  space_.reset();
  ree_ms_ = 1'700'000'000'000ull;
}
std::map<std::string, std::vector<std::uint8_t>> Memory_backend::files() {
  std::lock_guard<std::mutex> g(mu_);
  return {files_.begin(), files_.end()};
}
// Ignores the space limit and leaves a corrupt mark in place, unlike write().
void Memory_backend::put(const std::string &name, std::vector<std::uint8_t> data) {
  std::lock_guard<std::mutex> g(mu_);
  files_[name] = std::move(data);
}
void Memory_backend::set_ree_ms(std::uint64_t ms) {
  std::lock_guard<std::mutex> g(mu_);
  ree_ms_ = ms;
}
void Memory_backend::fail_all(Store_result r) {
  std::lock_guard<std::mutex> g(mu_);
  fail_ = r;
}
void Memory_backend::set_space(std::optional<std::size_t> limit) {
  std::lock_guard<std::mutex> g(mu_);
  space_ = limit;
}
void Memory_backend::corrupt(const std::string &name) {
  std::lock_guard<std::mutex> g(mu_);
  corrupt_[name] = true;
}

Memory_backend &memory_backend() {
  static Memory_backend b;
  return b;
}

}  // namespace optee_test

namespace utee {
// The definition the linker gives to callers of utee::backend(), so they share one store; tests
// that need a fresh one call clear().
Backend &backend() {
  return optee_test::memory_backend();
}
}  // namespace utee

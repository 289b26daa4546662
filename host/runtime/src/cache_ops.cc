// The data-cache calls of <l4/sys/arch_cache.h> and their recorder
// (<host_runtime/cache_record.h>): a fence per call, and a ring of the
// latest calls with exact counts per kind.
#include <l4/sys/arch_cache.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <host_runtime/cache_record.h>

namespace {

constexpr unsigned kDefaultLine = 64;
constexpr unsigned kMinLine = 16;
constexpr unsigned kMaxLine = 2048;

bool valid_line(unsigned bytes) {
  return bytes >= kMinLine && bytes <= kMaxLine && (bytes & (bytes - 1)) == 0;
}

unsigned line_from_env() {
  const char *v = std::getenv("L4HOST_CACHE_LINE");
  if (v == nullptr || *v == '\0') return kDefaultLine;
  char *end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (*end != '\0' || n > kMaxLine || !valid_line(unsigned(n))) return kDefaultLine;
  return unsigned(n);
}

std::atomic<unsigned> g_line{0};  // 0: not read from the environment yet

struct Recorder {
  std::mutex mu;
  host_cache_op ring[HOST_CACHE_RECORD_MAX] = {};  // guarded by mu
  size_t next = 0;                                 // guarded by mu
  size_t total = 0;                                // guarded by mu; records since the clear
  uint64_t counts[4] = {};                         // guarded by mu; by kind
};

Recorder &recorder() {
  static Recorder *const r = new Recorder;  // never destroyed: threads may record at exit
  return *r;
}

void record(uint32_t kind, l4_addr_t va) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  Recorder &r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  r.ring[r.next] = host_cache_op{kind, 0, va};
  r.next = (r.next + 1) % HOST_CACHE_RECORD_MAX;
  ++r.total;
  ++r.counts[kind];
}

}  // namespace

extern "C" {

bool host_cache_set_line_size(unsigned bytes) noexcept {
  if (!valid_line(bytes)) return false;
  g_line.store(bytes, std::memory_order_relaxed);
  return true;
}

unsigned host_cache_line_size(void) noexcept {
  unsigned l = g_line.load(std::memory_order_relaxed);
  if (l == 0) {
    unsigned expected = 0;
    l = line_from_env();
    if (!g_line.compare_exchange_strong(expected, l, std::memory_order_relaxed)) l = expected;
  }
  return l;
}

uint64_t l4_arch_ctr_el0(void) noexcept {
  // DminLine: log2 of the line in 4-byte words.
  unsigned words = host_cache_line_size() / 4, log2 = 0;
  while ((1u << log2) < words)
    ++log2;
  return uint64_t(log2) << 16;
}

void l4_arch_dsb_ish(void) noexcept {
  record(HOST_CACHE_DSB_ISH, 0);
}

void l4_arch_dc_cvac(l4_addr_t va) noexcept {
  record(HOST_CACHE_DC_CVAC, va);
}

void l4_arch_dc_civac(l4_addr_t va) noexcept {
  record(HOST_CACHE_DC_CIVAC, va);
}

void host_cache_record_clear(void) noexcept {
  Recorder &r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  r.next = 0;
  r.total = 0;
  for (uint64_t &c : r.counts)
    c = 0;
}

size_t host_cache_records(host_cache_op *out, size_t max) noexcept {
  Recorder &r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  const size_t kept = r.total < HOST_CACHE_RECORD_MAX ? r.total : HOST_CACHE_RECORD_MAX;
  const size_t first = r.total < HOST_CACHE_RECORD_MAX ? 0 : r.next;
  for (size_t i = 0; i < kept && i < max && out != nullptr; ++i)
    out[i] = r.ring[(first + i) % HOST_CACHE_RECORD_MAX];
  return kept;
}

uint64_t host_cache_count(uint32_t kind) noexcept {
  if (kind < HOST_CACHE_DSB_ISH || kind > HOST_CACHE_DC_CIVAC) return 0;
  Recorder &r = recorder();
  std::lock_guard<std::mutex> g(r.mu);
  return r.counts[kind];
}

}  // extern "C"

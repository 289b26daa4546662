// Fuzz target: the gateway's ring reader and writer over hostile ring
// memory. The input gives the region's size and first bytes, then a script
// of what the normal world writes into the header and the entries while the
// gateway drains and appends (as a peer running at the same time would).
// The region is an allocation of exactly its size, so the sanitizer sees any
// access beyond it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nq_ring.h"
#include "nq_wire.h"
#include "queue_memory.h"
#include "shared_mem.h"

namespace {

using namespace qvgate;

// One write of the normal world: a word of the header or of an entry.
void peer_writes(FuzzedDataProvider &in, uint64_t *words, uint64_t count) {
  const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 3);
  for (unsigned i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    const uint64_t at = in.ConsumeIntegralInRange<uint64_t>(0, count - 1);
    // Mostly small numbers, where capacities and indices are checked.
    words[at] =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 2 * count) : in.ConsumeIntegral<uint64_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint64_t count = in.ConsumeIntegralInRange<uint64_t>(kNqMinRegion / 8, 64 * 8 + 8);
  std::unique_ptr<uint64_t[]> words(new uint64_t[count]());
  const auto region = Shared_span::make(reinterpret_cast<uint64_t>(words.get()), count * 8);
  if (!region) std::abort();
  auto ring = Nq_ring::make(*region);
  if (!ring) std::abort();
  for (uint64_t i = 0; i < count && in.remaining_bytes() > 0 && in.ConsumeBool(); ++i)
    words[i] =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, count) : in.ConsumeIntegral<uint64_t>();

  Nq_reader reader(*ring);
  Nq_writer writer(*ring);
  for (unsigned round = 0; round < 8 && in.remaining_bytes() > 0; ++round) {
    peer_writes(in, words.get(), count);
    uint64_t seen = 0;
    const Nq_reader::Drain_result r = reader.drain([&](const Nq_entry &) {
      ++seen;
      peer_writes(in, words.get(), count);
    });
    // At most as many entries as the ring can hold, every one handed on,
    // and the reader's index inside the capacity it last accepted.
    if (r.taken != seen || r.taken > ring->max_capacity()) std::abort();
    if (r.taken > 0 && reader.index() >= ring->max_capacity()) std::abort();

    const Ring_look l = writer.append(Nq_entry{round, 1, 2, 3, 4, 5, 6, 7});
    if (l.fault == Ring_fault::none && (l.capacity == 0 || l.capacity > ring->max_capacity())) std::abort();
    if (writer.index() >= ring->max_capacity()) std::abort();
  }

  // The queue memory's checks and split, and the version record, over the
  // same allocation seen as a whole queue memory.
  const uint64_t qsize = count * 8 * (in.ConsumeBool() ? 1 : 3);
  if (check_queue_memory(0, reinterpret_cast<uint64_t>(words.get()), qsize) == Qmem_error::none &&
      qsize == count * 8) {
    const auto q = split_queue_memory(reinterpret_cast<uint64_t>(words.get()), qsize);
    if (!q || q->region_size * 3 > qsize) std::abort();
    const std::string text = in.ConsumeRandomLengthString(200);
    const uint32_t len = write_version_record(q->command, text);
    if (len > kVersionTextMax || len > text.size()) std::abort();
  }
  return 0;
}

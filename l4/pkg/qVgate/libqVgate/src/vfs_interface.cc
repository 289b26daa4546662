// Vfs_interface: initialisation, the transport session and the error
// bookkeeping.
#include "vfs_interface.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kernel_objects.h>
#include <qv_pf_mm.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/env>
#include <l4/re/util/unique_cap>
#include <l4/sys/semaphore>

#include "log.h"
#include "vfs_session.h"

namespace qvgate {

namespace {

constexpr char kSource[] = "vfs";
// Flags of the REE buffer's mapping: read and write.
constexpr uint32_t kBufferMapFlags = QV_PF_MM_READ | QV_PF_MM_WRITE;

bool reply_fits(l4_msgtag_t t) {
  return uint64_t(t.words()) + 2 * uint64_t(t.items()) <= L4_UTCB_GENERIC_DATA_SIZE;
}

}  // namespace

Vfs_interface Vfs_interface::_instance;

Vfs_interface::Vfs_interface(Map_fn map) : map_(map) {}
Vfs_interface::Vfs_interface() : Vfs_interface(&qv_pf_mm_map) {}

// Frees the semaphore's capability slot, which this object has owned since initialize succeeded.
// No session may still be running.
Vfs_interface::~Vfs_interface() {
  {
    std::lock_guard<std::mutex> g(lock_);
    fd_errors_.clear();
  }
  if (l4_is_valid_cap(sem_)) l4re_util_cap_free_um(sem_);
}

int Vfs_interface::initialize(int verbose) {
  if (ready_.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> g(init_lock_);
  // Another thread may have finished while this one waited for the lock; without this second look
  // the buffer would be mapped again.
  if (ready_.load(std::memory_order_relaxed)) return 0;

  L4::Cap<void> gate = L4Re::Env::env()->get_cap<void>(kVfsService);
  if (!gate.is_valid()) {
    if (verbose) QVGATE_ERR(kSource, "Failed! Could not get '%s' capability!\n", kVfsService);
    return -1;
  }
  // The slot goes back on every failure below.
  auto sem = L4Re::Util::make_unique_cap<L4::Semaphore>();
  if (!sem.is_valid()) {
    if (verbose) QVGATE_ERR(kSource, "Failed to alloc capability.\n");
    return -2;
  }

  l4_utcb_t *u = l4_utcb();
  L4::Ipc::Iostream ios(u);
  ios << kVfsOpQueryBuffer;
  // Names the slot that receives the semaphore, so it has to be set up before the call.
  ios >> L4::Ipc::Small_buf(sem.get());
  l4_msgtag_t t = ios.call(gate, kVfsProtocol, L4_IPC_NEVER);
  long err = l4_error_u(t, u);
  uint64_t phys = 0;
  uint32_t size = 0;
  L4::Ipc::Snd_fpage item;
  // The address and the size fill two words; a shorter answer must not be parsed.
  if (err >= 0 && t.words() < 2) err = -L4_EMSGTOOSHORT;
  if (err >= 0) {
    ios >> phys >> size >> item;
    if (!item.cap_received()) err = -L4_EMSGMISSARG;  // no semaphore came with the answer
  }
  if (err < 0) {
    if (verbose) QVGATE_ERR(kSource, "Failed! Query of  memory capability, return %d\n", int(err));
    return -3;
  }
  // A buffer without room after its header area cannot carry a request.
  if (size <= kHeaderArea) {
    if (verbose) QVGATE_ERR(kSource, "Failed! REE buffer of %u bytes has no data area\n", unsigned(size));
    return -3;
  }
  uint64_t virt = 0;
  if (int r = map_(phys, size, kBufferMapFlags, &virt); r < 0) {
    if (verbose) QVGATE_ERR(kSource, "Failed to map vfs share memory(err=%d)\n", r);
    return -4;
  }
  buf_ = Ree_buffer(reinterpret_cast<uint8_t *>(virt), size);
  capacity_ = size - kHeaderArea;
  // From here the slot belongs to the object. Releasing it any earlier would leak it if the
  // mapping failed.
  sem_ = sem.release().cap();
  // Must stay last: a thread that sees ready_ set reads buf_, capacity_ and sem_ without a lock.
  ready_.store(true, std::memory_order_release);
  return 0;
}

int Vfs_interface::vfs_errno() const {
  std::lock_guard<std::mutex> g(lock_);
  return errno_;
}

// Gives 0 for a descriptor with no recorded error. A recorded error stays through later successes
// until the descriptor is closed.
int Vfs_interface::vfs_ferror(int fd) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = fd_errors_.find(fd);
  return it == fd_errors_.end() ? 0 : it->second;
}

void Vfs_interface::record_error(int32_t err, int32_t const *fd) {
  std::lock_guard<std::mutex> g(lock_);
  errno_ = err;
  if (fd) fd_errors_[*fd] = err;
}

// Always returns -1, so that callers can record and return in one statement. err is the positive
// number.
int Vfs_interface::refuse(int32_t err, int32_t const *fd) {
  record_error(err, fd);
  return -1;
}

// Descriptor numbers can be reused; a new file must not inherit the old one's error.
void Vfs_interface::forget_fd(int32_t fd) {
  std::lock_guard<std::mutex> g(lock_);
  fd_errors_.erase(fd);
}

// ---- the session -------------------------------------------------------------

Vfs_interface::Session::Session(Vfs_interface &v) : v_(v) {
  // On failure gate_ stays invalid, which is what usable() reports.
  if (v_.initialize(1) < 0) return;
  l4_cap_idx_t gate = l4re_env_get_cap(kVfsService);
  if (l4_is_valid_cap(gate)) gate_ = gate;
}

Vfs_interface::Session::~Session() {
  // Only a successful lock is undone. An extra up would admit two users to the buffer at once.
  if (held_) (void)L4::Cap<L4::Semaphore>(v_.sem_)->up();
}

bool Vfs_interface::Session::lock() {
  l4_msgtag_t t = L4::Cap<L4::Semaphore>(v_.sem_)->down(L4_IPC_NEVER);
  held_ = !t.has_error() && t.label() >= 0;
  return held_;
}

bool Vfs_interface::Session::ring() {
  l4_utcb_t *u = l4_utcb();
  // Only the opcode goes in the message; the request must already be complete in the buffer.
  u->mrs.mr[0] = kVfsOpRing;
  l4_msgtag_t t = l4_ipc_call(gate_, u, l4_msgtag(kVfsProtocol, 1, 0, 0), L4_IPC_NEVER);
  return !t.has_error() && t.label() >= 0 && reply_fits(t);
}

}  // namespace qvgate

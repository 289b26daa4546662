// The memory allocator and its factory protocol.
#include <cstring>

#include <l4/re/protocols.h>
#include <l4/sys/meta>

#include "memory_impl.h"
#include "objects.h"

namespace host::memory {

namespace {

constexpr uint64_t kMaxText = 64;  // bytes of a log's tag or colour, NUL included

// Text argument: NUL-terminated inside its length, at most kMaxText bytes.
bool get_text(L4::Ipc::Iostream &ios, std::string *out) {
  void const *p = nullptr;
  unsigned long len = 0;
  // The length is tested first, as the next check reads c[len - 1].
  if (!ios.get_bytes(p, len) || len == 0 || len > kMaxText) return false;
  auto *c = static_cast<char const *>(p);
  // The only NUL must be the last byte: three bytes "ab" plus NUL give "ab", a single NUL gives an
  // empty string, and text with a NUL in the middle is refused.
  if (c[len - 1] != '\0' || std::memchr(c, '\0', len - 1)) return false;
  out->assign(c, len - 1);
  return true;
}

}  // namespace

// The label selects the protocol, and both protocols share this one gate. Meta requests leave
// before the length check because meta() checks its own input. The op_ methods return 0 or a
// negative error, which goes out as the label of the reply.
l4_msgtag_t Mem_alloc_obj::dispatch(l4_msgtag_t tag, unsigned /*rights*/, l4_utcb_t *utcb) {
  const long label = tag.label();
  if (label == L4_PROTO_META) return meta(tag, utcb);
  if (label != L4RE_PROTO_MEM_ALLOC && label != L4_PROTO_FACTORY) return l4_msgtag(-L4_EBADPROTO, 0, 0, 0);
  // A typed item takes two message words, so words and items together must fit the UTCB's message
  // registers before the stream reads them.
  if (tag.words() < 1 || tag.words() + 2 * tag.items() > L4_UTCB_GENERIC_DATA_SIZE)
    return l4_msgtag(-L4_EMSGTOOSHORT, 0, 0, 0);
  L4::Ipc::Iostream ios(utcb, tag);
  if (label == L4_PROTO_FACTORY) return ios.reply_tag(op_create(ios));
  uint32_t op = 0;
  ios >> op;
  return ios.reply_tag(op == L4RE_MA_OP_ALLOC ? op_alloc(ios) : -L4_ENOSYS);
}

l4_msgtag_t Mem_alloc_obj::meta(l4_msgtag_t tag, l4_utcb_t *utcb) {
  L4::Ipc::Iostream ios(utcb, tag);
  uint32_t op;
  if (!ios.get(op)) return l4_msgtag(-L4_EMSGTOOSHORT, 0, 0, 0);
  switch (op) {
    case L4_META_OP_NUM_INTERFACES:
      return l4_msgtag(2, 0, 0, 0);
    case L4_META_OP_INTERFACE: {
      uint64_t index = 0;
      ios.get(index);
      static char const ma[] = "L4Re::Mem_alloc";
      static char const fa[] = "L4::Factory";
      if (index == 0) {
        ios.put_bytes(ma, sizeof ma);
        return ios.reply_tag(L4RE_PROTO_MEM_ALLOC);
      }
      if (index == 1) {
        ios.put_bytes(fa, sizeof fa);
        return ios.reply_tag(L4_PROTO_FACTORY);
      }
      return l4_msgtag(-L4_ERANGE, 0, 0, 0);
    }
    case L4_META_OP_SUPPORTS: {
      int64_t p = 0;
      ios.get(p);
      return l4_msgtag(p == L4RE_PROTO_MEM_ALLOC || p == L4_PROTO_FACTORY ? 1 : 0, 0, 0, 0);
    }
    default:
      return l4_msgtag(-L4_ENOSYS, 0, 0, 0);
  }
}

long Mem_alloc_obj::op_alloc(L4::Ipc::Iostream &ios) {
  uint64_t size = 0, flags = 0, align = 0;
  ios >> size >> flags >> align;
  if (size == 0 || (flags & ~uint64_t(L4RE_MA_CONTINUOUS | L4RE_MA_PINNED | L4RE_MA_SUPER_PAGES)) ||
      align > 30)
    return -L4_EINVAL;
  Memory_impl &m = srv_.mem();
  if (size > m.secure.total_bytes()) return -L4_ENOMEM;
  const bool contiguous = (flags & L4RE_MA_CONTINUOUS) != 0;
  std::vector<Extent> ext = m.secure.alloc(size, contiguous, contiguous && align > 12 ? unsigned(align) : 12);
  if (ext.empty()) return -L4_ENOMEM;
  long err = 0;
  l4_cap_idx_t slot =
      srv_.new_gate(std::make_unique<Ram_ds>(srv_, std::move(ext), size, true, contiguous), &err);
  if (l4_is_invalid_cap(slot)) return err;
  srv_.grant(ios, slot, L4_CAP_FPAGE_RWS);
  return 0;
}

long Mem_alloc_obj::op_create(L4::Ipc::Iostream &ios) {
  int64_t proto = 0;
  ios >> proto;
  std::unique_ptr<Object> o;
  switch (proto) {
    case L4RE_PROTO_RM:
      o = std::make_unique<Remote_rm>(srv_);
      break;
    case L4_PROTO_LOG: {
      std::string tag, colour;
      if (!get_text(ios, &tag) || !get_text(ios, &colour)) return -L4_EINVAL;
      o = std::make_unique<Log_obj>(srv_, std::move(tag), std::move(colour));
      break;
    }
    case L4_PROTO_SCHEDULER: {
      uint64_t max = 0, base = 0;
      if (!ios.get(max) || !ios.get(base) || base > max) return -L4_EINVAL;
      o = std::make_unique<Sched_obj>(srv_, max, base);
      break;
    }
    default:
      return -L4_ENOSYS;
  }
  long err = 0;
  l4_cap_idx_t slot = srv_.new_gate(std::move(o), &err);
  if (l4_is_invalid_cap(slot)) return err;
  srv_.grant(ios, slot, L4_CAP_FPAGE_RWS);
  return 0;
}

}  // namespace host::memory

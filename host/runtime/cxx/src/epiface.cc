// Server objects: dispatch by label, the common request rules and the meta
// protocol.
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <l4/cxx/exceptions>
#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>
#include <l4/sys/meta>

namespace L4 {

Epiface::~Epiface() {
  // The registry links objects through their own fields, so the object must leave the list before
  // its memory goes.
  if (_registry) _registry->unregister_obj(this);
}

l4_msgtag_t Server_object::dispatch(l4_msgtag_t tag, unsigned rights, l4_utcb_t *utcb) {
  Ipc::Iostream ios(utcb, tag);
  int r = dispatch(static_cast<unsigned long>(rights), ios);
  // The result becomes the reply label, unless reply_tag() replaces it because the output did not
  // fit or no reply is wanted.
  return ios.reply_tag(r);
}

namespace Ipc_svr {

l4_msgtag_t dispatch_object(l4_msgtag_t tag, l4_umword_t label, l4_utcb_t *utcb) {
  // The label is the object's address with the rights in its low two bits: 0x1003 means the object
  // at 0x1000 with rights 3. Label 0, which the registry binds to a named gate on unregistering,
  // ends in -L4_ENOENT.
  auto *o = reinterpret_cast<Epiface *>(label & ~l4_umword_t(3));
  if (!o) return l4_msgtag(-L4_ENOENT, 0, 0, 0);
  // These exceptions become the error label of the reply, so a failing handler still answers its
  // client. Other types pass on to the caller.
  try {
    return o->dispatch(tag, unsigned(label & 3), utcb);
  } catch (Runtime_error const &e) {
    return l4_msgtag(e.err_no(), 0, 0, 0);
  } catch (int e) {
    return l4_msgtag(e, 0, 0, 0);
  } catch (long e) {
    return l4_msgtag(e, 0, 0, 0);
  } catch (std::bad_alloc const &) {
    return l4_msgtag(-L4_ENOMEM, 0, 0, 0);
  }
}

}  // namespace Ipc_svr

namespace Ipc {

namespace {

l4_msgtag_t answer_meta(l4_msgtag_t tag, l4_utcb_t *utcb, long proto, char const *name) noexcept {
  Iostream ios(utcb, tag);
  uint32_t op;
  if (!ios.get(op)) return l4_msgtag(-L4_EMSGTOOSHORT, 0, 0, 0);
  switch (op) {
    case L4_META_OP_NUM_INTERFACES:
      return l4_msgtag(1, 0, 0, 0);
    case L4_META_OP_INTERFACE: {
      uint64_t index = 0;
      ios.get(index);
      // An object reports one interface, so 0 is the only valid index.
      if (index != 0) return l4_msgtag(-L4_ERANGE, 0, 0, 0);
      if (!name) name = "";
      // The terminating NUL is sent too: the name "abc" goes out with length 4.
      ios.put_bytes(name, strlen(name) + 1);
      return ios.reply_tag(proto);
    }
    case L4_META_OP_SUPPORTS: {
      int64_t p = 0;
      ios.get(p);
      return l4_msgtag(p == proto ? 1 : 0, 0, 0, 0);
    }
    default:
      return l4_msgtag(-L4_ENOSYS, 0, 0, 0);
  }
}

}  // namespace

// True means the caller may go on to decode the request; false means *reply already holds the
// complete answer.
bool check_request(l4_msgtag_t tag, l4_utcb_t *utcb, long proto, char const *name,
                   l4_msgtag_t *reply) noexcept {
  // An object whose own protocol is the meta protocol gets these requests itself.
  if (tag.label() == L4_PROTO_META && proto != L4_PROTO_META) {
    *reply = answer_meta(tag, utcb, proto, name);
    return false;
  }
  if (tag.label() != proto) {
    *reply = l4_msgtag(-L4_EBADPROTO, 0, 0, 0);
    return false;
  }
  // A request needs at least one data word, and each item takes two more behind the data; a tag
  // that claims more than the message registers hold is refused before anything is read.
  if (tag.words() < 1 || tag.words() + 2 * tag.items() > L4_UTCB_GENERIC_DATA_SIZE) {
    *reply = l4_msgtag(-L4_EMSGTOOSHORT, 0, 0, 0);
    return false;
  }
  return true;
}

namespace Detail {

char const *type_name(std::type_info const &ti) noexcept {
  int status = 0;
  char *d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
  // __cxa_demangle allocates this string, so callers must not free it: on the other path they get
  // the name owned by the type_info.
  if (status == 0 && d) return d;  // kept for the life of the program
  std::free(d);
  return ti.name();
}

}  // namespace Detail
}  // namespace Ipc
}  // namespace L4

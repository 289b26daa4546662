// The TA's service thread with Ta_service_handler and the user-map
// dataspace.
#include "ta_service.h"

#include <pthread.h>

#include <new>

#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>

#include "ta_log.h"
#include "ta_panic.h"
#include "usermap_ds.h"

namespace zor {

namespace {

class Ta_service_handler : public L4::Server_object_t<L4::Kobject> {
 public:
  explicit Ta_service_handler(Usermap_dataspace &ds) noexcept : ds_(ds) {}
  int dispatch(unsigned long, L4::Ipc::Iostream &ios) override {
    std::uint32_t op = 0;
    (void)ios.get(op);  // an empty message is opcode 0
    if (op != 0) return -L4_ENOSYS;
    ios << L4::Ipc::Snd_fpage::obj(ds_.obj_cap(), L4_CAP_FPAGE_RWS, 0);
    return 0;
  }

 private:
  Usermap_dataspace &ds_;
};

// The single user-map dataspace; it lives until the process ends.
Usermap_dataspace &usermap() {
  static Usermap_dataspace *const ds = new Usermap_dataspace();
  return *ds;
}

void stack_of_this_thread(l4_addr_t *lo, l4_addr_t *hi) {
  *lo = *hi = 0;
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return;
  void *base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&a, &base, &size) == 0) {
    *lo = reinterpret_cast<l4_addr_t>(base);
    *hi = *lo + size;
  }
  pthread_attr_destroy(&a);
}

void *service_thread(void *) {
  (void)use_alt_stack(1);
  L4Re::Util::Registry_server<> server;
  Usermap_dataspace &ds = usermap();
  Ta_service_handler handler(ds);
  if (!server.registry()->register_obj(&handler, "ta_service").is_valid()) {
    TA_ERR("ta_service", "failed to register TA service handler\n");
    return nullptr;
  }
  if (!server.registry()->register_obj(&ds).is_valid()) {
    TA_ERR("ta_service", "failed to register Usermap DS\n");
    (void)server.registry()->unregister_obj(&handler);
    return nullptr;
  }
  l4_addr_t lo, hi;
  stack_of_this_thread(&lo, &hi);
  ds.exclude(lo, hi);
  server.loop();
}

}  // namespace

int start_ta_service() noexcept {
  pthread_t t;
  int const r = pthread_create(&t, nullptr, service_thread, nullptr);
  if (r == 0) (void)pthread_detach(t);
  return r;
}

}  // namespace zor

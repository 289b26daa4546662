// A task program for the component tests: serves "tee_server" with a
// registry server until it is told to quit, then returns 0xdead.
//
// Protocol (label 69, u32 opcode at 0):
//   7  reply u32 8 and the rights of the request
//   1  reply a map item of a new anonymous gate to an echo object
//   9  quit (no reply; send it)
#include <qv_pf_log.h>
#include <l4/cxx/ipc_server>
#include <l4/re/util/object_registry>

namespace {

struct test_iface : L4::Kobject_t<test_iface, L4::Kobject, 69> {};

class Echo : public L4::Epiface_t<Echo, test_iface> {
 public:
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
    uint64_t a = 0, b = 0;
    uint32_t op;
    ios >> op >> a >> b;
    ios << uint64_t(a + b);
    return 0;
  }
};

class Control : public L4::Epiface_t<Control, test_iface> {
 public:
  explicit Control(L4Re::Util::Object_registry *r) : _r(r) {}
  long op_dispatch(l4_umword_t rights, L4::Ipc::Iostream &ios) {
    uint32_t op = 0;
    ios >> op;
    switch (op) {
      case 7:
        ios << uint32_t(8) << uint32_t(rights);
        return 0;
      case 1: {
        L4::Cap<void> g =
            _echo.obj_cap().is_valid() ? L4::Cap<void>(_echo.obj_cap()) : _r->register_obj(&_echo);
        if (!g.is_valid()) return -L4_ENOMEM;
        ios << L4::Ipc::Snd_fpage::obj(g, L4_CAP_FPAGE_RWS);
        return 0;
      }
      case 9:
        quit = true;
        return 0;
      default:
        return -L4_ENOSYS;
    }
  }
  bool quit = false;

 private:
  L4Re::Util::Object_registry *_r;
  Echo _echo;
};

}  // namespace

int main() {
  qv_pf_log_set_tag("cxx_server");
  L4Re::Util::Registry_server<> server;
  Control ctl(server.registry());
  if (!server.registry()->register_obj(&ctl, "tee_server").is_valid()) {
    qv_pf_log_msg(QV_LOG_ERROR, "[%s:%d/%s]<err>%sfailed to get cap: %s\n", "server", __LINE__, __func__, "",
                  "tee_server");
    return 3;
  }
  qv_pf_log_msg(QV_LOG_PROGRESS, "serving\n");
  server.loop_while([&] { return !ctl.quit; });
  return 0xdead;
}

// Demo server task: serves the "demo_echo" gate until it is told to quit.
#include <cstdio>

#include <qv_pf_log.h>
#include <l4/cxx/ipc_stream>
#include <l4/re/util/object_registry>
#include <l4/sys/cxx/ipc_epiface>

#include "demo_proto.h"

namespace {

class Echo_server : public L4::Epiface_t<Echo_server, demo::Echo_iface> {
 public:
  long op_dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
    uint32_t op = 0;
    ios >> op;
    switch (op) {
      case demo::kOpAdd: {
        uint64_t a = 0, b = 0;
        ios >> a >> b;
        // Counted before the reply is written, so the first answer already carries 1. The client
        // checks this: its first call sends 20 and 22 and expects 42 and 1.
        ++served_;
        ios << uint64_t(a + b) << served_;
        return 0;
      }
      case demo::kOpQuit:
        // Just sets the flag: the predicate that main gives to loop_while reads it, so the server
        // leaves its loop instead of exiting inside the dispatch.
        quit_ = true;
        return 0;
      default:
        return -L4_ENOSYS;
    }
  }
  bool quit() const { return quit_; }
  uint64_t served() const { return served_; }

 private:
  uint64_t served_ = 0;
  bool quit_ = false;
};

}  // namespace

int main() {
  qv_pf_log_set_tag("echo");
  L4Re::Util::Registry_server<> server;
  Echo_server echo;
  if (!server.registry()->register_obj(&echo, demo::kGateName).is_valid()) {
    qv_pf_log_msg(5, "[%s:%d/%s]<err>%sno '%s' capability\n", "echo_server.cc", __LINE__, __func__, "",
                  demo::kGateName);
    return 2;
  }
  server.loop_while([&] { return !echo.quit(); });
  qv_pf_log_msg(3, "served %llu requests\n", (unsigned long long)echo.served());
  return 0;
}

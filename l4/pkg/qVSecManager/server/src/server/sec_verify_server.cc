/*
 * Runs the verify server in a thread of its own. Each message is parsed, then handled under one
 * lock: package_query_ta fills a record, the image moves from the record into kept_, and the reply
 * maps it from there.
 */
#include "sec_verify_server.h"

#include <pthread.h>

#include <mutex>

#include <sec_ipc_conn.h>
#include <l4/re/util/object_registry>

#include "../handle/sec_manager_handle.h"
#include "../util/sec_log.h"
#include "verify_request.h"

#define VSD_ERR(fmt, ...) SEC_ERR_IN("sec_verify_server", "dispatch", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace secmgr {

namespace {

std::mutex g_verify_lock;  // around each whole request

}  // namespace

// The protocol has no rights: the loader, the one holder of the gate, asks.
int Verify_namespace::dispatch(unsigned long /*rights*/, L4::Ipc::Iostream &ios) {
  const Verify_request rq = read_verify_request(ios);
  if (rq.refusal != 0) return int(rq.refusal);

  std::lock_guard<std::mutex> g(g_verify_lock);
  Ta_query_record rec;
  rec.uuid = rq.uuid;
  rec.name = rq.name;
  rec.name_len = rq.name_len;
  const std::uint32_t r = package_query_ta(&rec);
  if (r != 0) {
    VSD_ERR("ta load failed err:%d\n", int(r));
    // Every failure looks the same to the client; the detailed code goes to the log.
    return -L4_ENOENT;
  }
  Ref_cap image(rec.image);
  // The record gives up the slot so that image is its one holder.
  rec.image = L4::Cap<L4Re::Dataspace>::invalid();
  dec_refcnt(image.get());
  if (kept_.is_valid()) SEC_DETAIL("free previous cap\n\n");
  kept_ = std::move(image);
  SEC_DETAIL("Load ta passed!\n");
  // The reply is sent after dispatch returns, so it has to refer to the capability in the member;
  // a local would be gone by then.
  ios << L4::Ipc::Snd_fpage::obj(kept_.get(), L4_CAP_FPAGE_RW);
  return 0;
}

namespace {

void *verify_thread(void *) {
  L4Re::Util::Registry_server<> server;
  static Verify_namespace *const vsd = new Verify_namespace();  // lives to the end of the program
  if (!server.registry()->register_obj(vsd, sec_ipc::kVerifyCapName).is_valid()) {
    SEC_ERR_IN("sec_verify_server", "start_verify_server", "failed to register verify namespace\n\n");
    return nullptr;
  }
  server.loop();
}

}  // namespace

// A result of 0 says only that the thread was created. Registration happens later in that thread,
// and its failure shows up in the log alone.
int start_verify_server() {
  pthread_t t;
  const int r = pthread_create(&t, nullptr, verify_thread, nullptr);
  if (r == 0) (void)pthread_detach(t);
  return r;
}

}  // namespace secmgr

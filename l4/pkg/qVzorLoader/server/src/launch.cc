#include "launch.h"

#include <cstring>
#include <mutex>
#include <span>

#include <qv_pf_log.h>
#include <ta_image.h>
#include <l4/cxx/exceptions>
#include <l4/libloader/elf>
#include <l4/re/env>
#include <l4/re/util/env_ns>

#include "app_model.h"
#include "cap_ref.h"
#include "global.h"
#include "ta_name_space.h"

#define LAUNCH_ERR(fmt, ...) QV_PF_LOG_ERR_AT("loader", "launch", fmt __VA_OPT__(, ) __VA_ARGS__)

namespace ZorLoader {

Lock Launch_app_mutex;

namespace {

constexpr const char kRuntimePath[] = "rom/l4re";

void log_runtime_error(const L4::Runtime_error &e) {
  LAUNCH_ERR("L4 Runtime error:\n\n");
  qv_pf_log_msg(QV_LOG_WARN, "%s\n", e.what());
}

void log_unknown() {
  LAUNCH_ERR("Unknown Exception\n\n");
}

// The launch's reference on the record, dropped unless handed on.
class Task_ref {
 public:
  explicit Task_ref(App_task *t) : t_(t) { t_->add_ref(); }
  ~Task_ref() {
    if (t_) t_->drop_ref();
  }
  Task_ref(const Task_ref &) = delete;
  Task_ref &operator=(const Task_ref &) = delete;
  App_task *get() const { return t_; }
  App_task *release() { return std::exchange(t_, nullptr); }

 private:
  App_task *t_;
};

// Steps 6 and 7: the image checks and the configuration record, read from
// the image mapped read-only and never beyond it.
void read_config(Am &am, L4::Cap<L4Re::Dataspace> image, zor::Ta_config &out) {
  l4_size_t size = am.ds_size(image);
  if (size == 0) throw L4::Runtime_error(-L4_EINVAL, "not an ELF binary");
  const void *at = am.local_attach_ds(image, size, 0);
  zor::Ta_image_result r = zor::check_and_read_ta_image(
      std::span<const std::uint8_t>(static_cast<const std::uint8_t *>(at), size));
  am.local_detach_ds(at, size);
  if (r.err) throw L4::Runtime_error(r.err, r.text);
  out = r.config.record;
}

}  // namespace

void print_ta_config(const zor::Ta_config &c) {
  const TEE_UUID &u = c.uuid;
  const std::uint8_t *n = u.clockSeqAndNode;
  qv_pf_log_msg(QV_LOG_DETAIL, "uuid: %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n", u.timeLow,
                u.timeMid, u.timeHiAndVersion, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
  std::string_view tag = zor::log_tag(c);
  qv_pf_log_msg(QV_LOG_DETAIL, "log_tag: %.*s\n", int(tag.size()), tag.data());
  qv_pf_log_msg(QV_LOG_DETAIL, "ta_type: %u\n", c.ta_type);
  qv_pf_log_msg(QV_LOG_DETAIL, "ta_flags: %u\n", c.ta_flags);
  qv_pf_log_msg(QV_LOG_DETAIL, "ipc_buf_size: %u\n", c.ipc_buf_size);
  qv_pf_log_msg(QV_LOG_DETAIL, "rpmb_size: %u\n", c.rpmb_size);
}

App_task *launch(const TEE_UUID &uuid, L4::Cap<L4Re::Dataspace> runtime, L4::Cap<L4Re::Dataspace> image) {
  App_task *result = nullptr;
  try {
    // 1. The record, registered with the exception server.
    Task_ref task(new App_task(Global::exception_server.registry()));
    // 2. The app model.
    Am am(task.get(), Cap_ref<L4Re::Dataspace>::copy_of(runtime), Cap_ref<L4Re::Dataspace>::copy_of(image));
    if (!am.runtime().is_valid() || !am.image().is_valid())
      throw L4::Runtime_error(-L4_ENOMEM, "allocate capability");
    // 3. The name under which the runtime will open the image.
    std::memset(am.prog_name(), 0, kProgNameSize);
    Ta_name_space::instance().image_name(image, am.prog_name());
    // 4. Program information.
    const L4Re::Env *e = L4Re::Env::env();
    auto &info = am.prog_info();
    info.mem_alloc = e->mem_alloc().cap();
    info.factory = e->factory().cap();
    info.log = task.get()->log().cap();  // slots taken already, filled by prepare_task
    info.scheduler = task.get()->scheduler().cap();
    info.ldr_flags = 0;
    info.l4re_dbg = 0;
    // 5.-8. The configuration record.
    zor::Ta_config &cfg = task.get()->config();
    std::memset(&cfg, 0, sizeof cfg);
    read_config(am, image, cfg);
    print_ta_config(cfg);
    // The UUID check comes before anything is registered in its name.
    if (!zor::uuid_equal(uuid, cfg.uuid)) throw L4::Runtime_error(-L4_EINVAL, "TA UUID not match.");
    // An older instance may still be giving its storage back.
    if (App_task::storage_held(uuid) && !App_task::wait_storage_released(uuid, kStorageReleaseWaitMs))
      qv_pf_log_msg(QV_LOG_WARN, "storage of the previous instance still registered\n");
    // 9. Objects and storage registration.
    task.get()->prepare_task();
    // 11. Load and start the runtime.
    Dbg dbg;
    Ldr::Elf_loader<Am, Dbg>().launch(&am, am.runtime(), dbg);
    // 12. Started.
    task.get()->mark_started();
    result = task.release();
  } catch (const L4::Runtime_error &e) {
    log_runtime_error(e);
    result = nullptr;
  } catch (...) {
    log_unknown();
    result = nullptr;
  }
  return result;
}

App_task *launch(const TEE_UUID &uuid) {
  std::lock_guard<Lock> guard(Launch_app_mutex);
  Ta_name_space *ns = nullptr;
  Cap_ref<L4Re::Dataspace> image, runtime;
  try {
    ns = &Ta_name_space::instance();
    image = ns->open_ta_image(uuid);
    runtime = Cap_ref<L4Re::Dataspace>::alloc();
    if (runtime && L4Re::Util::query_path(kRuntimePath, runtime.get()) < 0) runtime.reset();
  } catch (const L4::Runtime_error &e) {
    log_runtime_error(e);
  } catch (...) {
    log_unknown();
  }
  if (!image || !runtime) {
    LAUNCH_ERR("open ta failed\n\n");
    if (ns && image) ns->drop_image(image.get());
    return nullptr;
  }
  App_task *t = launch(uuid, runtime.get(), image.get());
  if (!t) {
    LAUNCH_ERR("launch ta failed\n\n");
    ns->drop_image(image.get());
  }
  return t;
}

}  // namespace ZorLoader

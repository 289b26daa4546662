// Verify_info over an image dataspace: its own reference to the
// capability, the image attached read-write while the object lives.
#include <exception>
#include <memory>
#include <new>

#include <l4/cxx/exceptions>

#include "../util/sec_log.h"
#include "../util/sec_mem_util.h"
#include "verify_info_create.h"

namespace secmgr {

namespace {

// Shared ownership ties the bytes to their mapping. Members are destroyed in reverse order, so the
// region goes before the capability reference it was attached through.
struct Attached_image {
  Ref_cap ds;
  Region region;
};

}  // namespace

std::unique_ptr<Verify_info> create_verify_info(const TEE_UUID &uuid, const char *name,
                                                L4::Cap<L4Re::Dataspace> image, Sec_ta_mgr_base *manager) {
  try {
    auto a = std::make_shared<Attached_image>();
    a->ds = Ref_cap::copy_of(image);
    l4_addr_t addr = 0;
    unsigned long size = 0;
    std::span<std::uint8_t> bytes;
    // If the copy or the attach fails, the span stays empty and the construction goes on, so the
    // caller still gets an object.
    if (a->ds && attach_dataspace(a->ds.get(), &addr, &size, &a->region) == 0)
      bytes = std::span<std::uint8_t>(reinterpret_cast<std::uint8_t *>(addr), size);
    // Passing `a` along keeps the mapping behind `bytes` alive after this function returns.
    return std::unique_ptr<Verify_info>(new Verify_info(uuid, name, bytes, manager, a));
  } catch (const L4::Runtime_error &e) {
    SEC_ERR("sec_verify_info", "L4 Runtime error:\n%s\n", e.what());
  } catch (const std::exception &) {
    SEC_ERR("sec_verify_info", "Unknown Exception\n");
  }
  return nullptr;
}

}  // namespace secmgr

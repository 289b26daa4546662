#include <host_monitor/boot_blocks.h>

#include <cstring>

#include <host_monitor/provisioning.h>

namespace host {

Boot_placement place_boot_blocks(const Ram_window &w) {
  Boot_placement r;
  if (w.bytes == nullptr || w.size == 0) {
    r.error = "no secure RAM window for the boot blocks";
    return r;
  }
  uint64_t end = 0;
  if (__builtin_add_overflow(w.phys_base, uint64_t{w.size}, &end)) {
    r.error = "secure RAM window wraps the physical address space";
    return r;
  }
  const uint64_t page = (w.phys_base + (kBootPageSize - 1)) & ~(kBootPageSize - 1);
  if (page < w.phys_base || page > end || end - page < kBootPageSize) {
    r.error = "secure RAM window holds no whole 4 KiB page";
    return r;
  }
  r.ok = true;
  r.page_offset = page - w.phys_base;
  r.arg_phys = page + kBootArgOffset;
  r.key_phys = page + kBootKeyOffset;
  return r;
}

void write_boot_blocks(const Ram_window &w, const Boot_placement &where, const Provisioning &p) {
  uint8_t *page = w.bytes + where.page_offset;
  std::memset(page, 0, kBootPageSize);

  Boot_arg_block arg{};
  arg.magic = kBootBlockMagic;
  for (size_t i = 0; i < 5; ++i)
    std::memcpy(arg.teedev[i], p.teedev[i].data(), sizeof arg.teedev[i]);
  arg.chip_id = p.chip_id;
  std::memcpy(page + kBootArgOffset, &arg, sizeof arg);

  Boot_key_block key{};
  key.magic = kBootBlockMagic;
  std::memcpy(key.rpmb_auth_key, p.rpmb_auth_key.data(), sizeof key.rpmb_auth_key);
  std::memcpy(key.hw_key, p.hw_key.data(), sizeof key.hw_key);
  std::memcpy(key.device_unique, p.device_unique.data(), sizeof key.device_unique);
  key.device_unique_len = p.device_unique_len;
  key.hw_key_len = p.hw_key_len;
  std::memcpy(page + kBootKeyOffset, &key, sizeof key);
}

}  // namespace host

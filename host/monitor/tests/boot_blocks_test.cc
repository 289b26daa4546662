#include <host_monitor/boot_blocks.h>
#include <host_monitor/monitor.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace host {
namespace {

using test::Fake_ram;
using test::fixed_provisioning;
using test::le32;

TEST(BootBlocks, PlacementUsesTheFirstWholePageOfTheWindow) {
  struct Case {
    const char *name;
    uint64_t phys;
    size_t size;
    bool ok;
    uint64_t page_offset;
  };
  const Case cases[] = {
      {"aligned page", 0x8E000000, 0x1000, true, 0},
      {"aligned, larger", 0x8E000000, 0x3000, true, 0},
      {"unaligned base", 0x8E000010, 0x2000, true, 0xFF0},
      {"unaligned, page ends at window end", 0x8E000010, 0x1FF0, true, 0xFF0},
      {"unaligned, one byte short", 0x8E000010, 0x1FEF, false, 0},
      {"smaller than a page", 0x8E000000, 0xFFF, false, 0},
      {"empty", 0x8E000000, 0, false, 0},
      {"wraps", 0xFFFFFFFFFFFFF000, 0x2000, false, 0},
      {"base near the top", 0xFFFFFFFFFFFFF001, 0x800, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t dummy = 0;
    Ram_window w{&dummy, c.phys, c.size};
    Boot_placement p = place_boot_blocks(w);
    EXPECT_EQ(p.ok, c.ok) << p.error;
    if (!c.ok) {
      EXPECT_FALSE(p.error.empty());
      continue;
    }
    EXPECT_EQ(p.page_offset, c.page_offset);
    EXPECT_EQ(p.arg_phys, c.phys + c.page_offset + kBootArgOffset);
    EXPECT_EQ(p.key_phys, c.phys + c.page_offset + kBootKeyOffset);
    EXPECT_EQ(p.arg_phys & 0xFFF, kBootArgOffset);
  }
  EXPECT_FALSE(place_boot_blocks(Ram_window{nullptr, 0x8E000000, 0x1000}).ok);
}

// Reads the blocks back the way the storage server does: the answer of
// 0xB2000008 names them, the page holding the arg block is mapped, and both
// blocks are found by the low 12 bits of their addresses.
TEST(BootBlocks, MonitorLeavesBothBlocksInOnePageAsTheStorageServerReadsThem) {
  Fake_ram ram(0x3000, 0x8E000800);  // the whole page is at window offset 0x800
  Monitor_config cfg;
  cfg.provisioning = fixed_provisioning();
  cfg.provisioning.hw_key_len = 12;
  cfg.provisioning.device_unique_len = 20;
  cfg.boot_ram = ram.window;
  Monitor m(cfg);

  const uint64_t in[8] = {smc::kBootParams};
  uint64_t out[4] = {};
  m.call(in, out);
  ASSERT_EQ(out[0], smc::kOk);
  const uint64_t arg = out[1], key = out[2];
  EXPECT_EQ(arg, m.boot_arg_phys());
  EXPECT_EQ(key, m.boot_key_phys());
  EXPECT_EQ(out[3], cfg.provisioning.rot_chain);
  const uint64_t page = arg & ~uint64_t{0xFFF};
  ASSERT_EQ(key & ~uint64_t{0xFFF}, page) << "both blocks must lie in the page the server maps";
  ASSERT_GE(page, ram.window.phys_base);
  ASSERT_LE(page + 0x1000, ram.window.phys_base + ram.size);

  const uint8_t *pg = ram.bytes.get() + (page - ram.window.phys_base);
  const uint8_t *a = pg + (arg & 0xFFF);
  const uint8_t *k = pg + (key & 0xFFF);
  const Provisioning &p = cfg.provisioning;

  EXPECT_EQ(le32(a + 0x00), 0x434D4254u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(0, std::memcmp(a + 0x44 + 32 * i, p.teedev[i].data(), 32)) << i;
  EXPECT_EQ(le32(a + 0xEC), p.chip_id);

  EXPECT_EQ(le32(k + 0x00), 0x434D4254u);
  EXPECT_EQ(0, std::memcmp(k + 0x08, p.rpmb_auth_key.data(), 32));
  EXPECT_EQ(0, std::memcmp(k + 0x28, p.hw_key.data(), 16));
  EXPECT_EQ(0, std::memcmp(k + 0x38, p.device_unique.data(), 32));
  EXPECT_EQ(le32(k + 0x58), 20u);
  EXPECT_EQ(le32(k + 0x5C), 12u);

  // The rest of the boot page is cleared; the window outside it untouched.
  for (size_t i = 0; i < 0x1000; ++i) {
    const bool in_arg = i >= (arg & 0xFFF) && i < (arg & 0xFFF) + sizeof(Boot_arg_block);
    const bool in_key = i >= (key & 0xFFF) && i < (key & 0xFFF) + sizeof(Boot_key_block);
    if (!in_arg && !in_key) {
      ASSERT_EQ(pg[i], 0) << "page byte " << i;
    }
  }
  const size_t before = page - ram.window.phys_base;
  for (size_t i = 0; i < before; ++i)
    ASSERT_EQ(ram.bytes.get()[i], 0xAA) << i;
  for (size_t i = before + 0x1000; i < ram.size; ++i)
    ASSERT_EQ(ram.bytes.get()[i], 0xAA) << i;
}

TEST(BootBlocks, MonitorRefusesAWindowWithoutAWholePage) {
  Fake_ram ram(0x1000, 0x8E000004);
  Monitor_config cfg;
  cfg.provisioning = fixed_provisioning();
  cfg.boot_ram = ram.window;
  EXPECT_NE(Monitor::check_config(cfg), "");
  EXPECT_THROW(Monitor m(cfg), std::invalid_argument);
  for (size_t i = 0; i < ram.size; ++i)
    ASSERT_EQ(ram.bytes.get()[i], 0xAA) << "nothing written, byte " << i;
}

}  // namespace
}  // namespace host

// The identity service, the key interface and the registration protocol's
// request checks, dispatched over a UTCB of the test's own; the meta
// protocol of each object type.
#include <identity.h>
#include <key.h>
#include <manager.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sst_protocol.h>
#include <l4/cxx/ipc_stream>
#include <l4/sys/meta>

namespace sst {
namespace {

// Boot blocks in one fake page, answered by a fake monitor.
alignas(4096) std::uint8_t g_page[4096];
// The first query hands out the two block addresses and 7, the argument for the first chunk. Each
// chunk's last word names the next argument: 7 leads to 8, and 8 gives 0, which ends the chain.
int boot_smc(std::uint64_t fid, std::uint64_t arg, std::uint64_t out[4]) {
  if (fid == kSmcGetBootParams) {
    out[0] = 0;
    out[1] = 0x80000000;          // arg block
    out[2] = 0x80000000 + 0x100;  // key block
    out[3] = 7;
    return 0;
  }
  // The loop fills the fourth word too, so the chain value has to be written after it. Chunk 7
  // starts with 112 and chunk 8 with 128.
  for (int i = 0; i < 4; ++i)
    out[i] = arg * 16 + std::uint64_t(i);  // chunk words
  out[3] = arg == 7 ? 8 : 0;               // two chunks
  return 0;
}
// Any address maps to the start of the one page. The key block is therefore found at offset 0x100
// in it, not at the returned address.
int boot_map(std::uint64_t, std::uint32_t, std::uint64_t *virt) {
  *virt = reinterpret_cast<std::uint64_t>(g_page);
  return 0;
}
int boot_unmap(std::uint64_t) {
  return 0;
}
void put32(std::size_t at, std::uint32_t v) {
  std::memcpy(g_page + at, &v, 4);
}
// Fills both blocks and runs the real initialisation on them. The 160 bytes are five entries of 32
// with the values 1 to 160, so the first byte of an entry tells its index.
int boot() {
  std::memset(g_page, 0, sizeof g_page);
  put32(0, kBootMagic);
  for (unsigned i = 0; i < 160; ++i)
    g_page[kArgTeedevAt + i] = std::uint8_t(i + 1);
  put32(kArgChipIdAt, 0x5151);
  put32(0x100, kBootMagic);
  put32(0x100 + kKeyHwLenAt, 16);
  put32(0x100 + kKeyUniqueLenAt, 32);
  static const Boot_ports ports{boot_smc, boot_map, boot_unmap};
  return initialize(ports);
}
int fail_smc(std::uint64_t, std::uint64_t, std::uint64_t *) {
  return -1;
}

class Wire {
 public:
  Wire() { std::memset(&u_, 0, sizeof u_); }
  L4::Ipc::Ostream &out() { return os_; }
  long send(L4::Epiface &obj, long label, int words = -1) {
    l4_msgtag_t t = os_.prepare_ipc(label);
    // An overridden word count keeps the number of items that the stream has counted.
    if (words >= 0) t = l4_msgtag(label, unsigned(words), t.items(), 0);
    reply_ = obj.dispatch(t, 0, &u_);
    os_.reset();
    return reply_.label();
  }
  unsigned words() const { return reply_.words(); }
  const std::uint8_t *bytes() const { return reinterpret_cast<const std::uint8_t *>(u_.mrs.mr); }
  // The name starts behind the first 8 reply bytes and must end with a NUL.
  std::string name() const { return std::string(reinterpret_cast<const char *>(bytes() + 8)); }

 private:
  l4_utcb_t u_;
  L4::Ipc::Ostream os_{&u_};
  l4_msgtag_t reply_{};
};

TEST(Identity, before_the_boot_parameters_are_read_every_query_is_refused) {
  static const Boot_ports none{fail_smc, boot_map, boot_unmap};
  // The failing initialisation is expected, so what it logs is kept out of the test output.
  testing::internal::CaptureStderr();
  ASSERT_EQ(initialize(none), -1);
  (void)testing::internal::GetCapturedStderr();
  sst_inf_manager inf;
  Wire w;
  for (std::uint32_t op : {0u, 1u, 2u}) {
    w.out() << op;
    EXPECT_EQ(w.send(inf, kProtoSstInf), -L4_EACCESS) << op;
  }
  // 99 is no valid index, yet the answer is the missing access: the identity's state is checked
  // before the index. An unknown opcode is reported as unknown even in this state.
  w.out() << std::uint32_t(3) << std::uint32_t(99);
  EXPECT_EQ(w.send(inf, kProtoSstInf), -L4_EACCESS) << "also with a bad index";
  w.out() << std::uint32_t(4);
  EXPECT_EQ(w.send(inf, kProtoSstInf), -L4_ENOSYS);
  EXPECT_EQ(w.send(inf, kProtoSstInf, 0), -L4_EMSGTOOSHORT);
}

TEST(Identity, queries_answer_the_kept_identity_in_their_reply_layouts) {
  ASSERT_EQ(boot(), 0);
  sst_inf_manager inf;
  Wire w;
  w.out() << std::uint32_t(kOpUniqueId);
  ASSERT_EQ(w.send(inf, kProtoSstInf), 0);
  EXPECT_EQ(w.words(), kUniqueIdWords);
  std::uint16_t n;
  std::memcpy(&n, w.bytes(), 2);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(0, std::memcmp(w.bytes() + 2, identity().device_unique_id, 32));

  w.out() << std::uint32_t(kOpChipId);
  ASSERT_EQ(w.send(inf, kProtoSstInf), 0);
  EXPECT_EQ(w.words(), kChipIdWords);
  std::uint32_t chip;
  std::memcpy(&chip, w.bytes(), 4);
  EXPECT_EQ(chip, 0x5151u);

  w.out() << std::uint32_t(kOpRotInfo);
  ASSERT_EQ(w.send(inf, kProtoSstInf), 0);
  EXPECT_EQ(w.words(), kRotInfoWords);
  std::memcpy(&n, w.bytes(), 2);
  EXPECT_EQ(n, 128);
  std::uint64_t word4;
  // Behind the 2-byte length and the 32 bytes of the first chunk comes the first word of the
  // second, 8 * 16 = 128. The two chunks fill 64 of the 128 bytes, and the rest must read as
  // zeros.
  std::memcpy(&word4, w.bytes() + 2 + 32, 8);
  EXPECT_EQ(word4, 8u * 16) << "the second chunk follows its chain value";
  std::uint8_t zero[64] = {};
  EXPECT_EQ(0, std::memcmp(w.bytes() + 2 + 64, zero, 64)) << "two chunks only";

  struct Case {
    std::uint32_t index;
    long want;
  } const cases[] = {{0, 0}, {4, 0}, {5, -L4_EINVAL}, {0xFFFFFFFF, -L4_EINVAL}};
  for (const Case &c : cases) {
    w.out() << std::uint32_t(kOpTeedev) << c.index;
    ASSERT_EQ(w.send(inf, kProtoSstInf), c.want) << c.index;
    if (c.want == 0) {
      EXPECT_EQ(w.words(), kTeedevWords);
      EXPECT_EQ(w.bytes()[2], std::uint8_t(c.index * 32 + 1)) << c.index;
      EXPECT_EQ(w.bytes()[2 + 31], std::uint8_t(c.index * 32 + 32)) << c.index;
    }
  }
}

TEST(Identity, the_key_interface_serves_no_operation) {
  sst_key_manager key;
  Wire w;
  for (std::uint32_t op : {0u, 1u, 26u}) {
    w.out() << op;
    EXPECT_EQ(w.send(key, kProtoSstKey), -L4_ENOSYS);
  }
  // Opcode 0 got "no such operation" above. Under another label it gets a protocol error, so the
  // label is looked at first.
  w.out() << std::uint32_t(0);
  EXPECT_EQ(w.send(key, kProtoSstInf), -L4_EBADPROTO);
}

TEST(Meta, every_object_names_its_one_interface) {
  sst_inf_manager inf;
  sst_key_manager key;
  sst_storage_manager mgr;
  struct Case {
    L4::Epiface *obj;
    long proto;
    const char *name;
  } const cases[] = {{&inf, kProtoSstInf, "sst_inf"},
                     {&key, kProtoSstKey, "sst_key"},
                     {&mgr, kProtoSstManager, "sst_manager"}};
  for (const Case &c : cases) {
    Wire w;
    w.out() << std::uint32_t(L4_META_OP_NUM_INTERFACES);
    EXPECT_EQ(w.send(*c.obj, L4_PROTO_META), 1) << c.name;
    w.out() << std::uint32_t(L4_META_OP_INTERFACE) << std::uint64_t(0);
    EXPECT_EQ(w.send(*c.obj, L4_PROTO_META), c.proto) << c.name;
    EXPECT_EQ(w.name(), c.name);
    w.out() << std::uint32_t(L4_META_OP_INTERFACE) << std::uint64_t(1);
    EXPECT_EQ(w.send(*c.obj, L4_PROTO_META), -L4_ERANGE) << c.name;
    w.out() << std::uint32_t(L4_META_OP_SUPPORTS) << std::int64_t(c.proto);
    EXPECT_EQ(w.send(*c.obj, L4_PROTO_META), 1) << c.name;
    // The neighbouring protocol number must be denied, so the query has to compare the number
    // exactly.
    w.out() << std::uint32_t(L4_META_OP_SUPPORTS) << std::int64_t(c.proto + 1);
    EXPECT_EQ(w.send(*c.obj, L4_PROTO_META), 0) << c.name;
    w.out() << std::uint32_t(0);
    EXPECT_EQ(w.send(*c.obj, 12345), -L4_EBADPROTO) << c.name;
  }
}

TEST(Registration, requests_are_checked_before_anything_is_made) {
  sst_storage_manager mgr;
  Wire w;
  TEE_UUID const u{};
  // Writes the part common to both requests: the opcode, the uuid and the kind, which is aligned
  // to byte 24. That makes four words, so announcing three cuts off the kind.
  auto head = [&](std::uint32_t op, std::uint64_t kind) {
    w.out() << op;
    w.out().put(u);
    w.out() << kind;
  };
  head(kOpRegister, Client_file);
  // The fifth word is there but no item goes with it, so the request still counts as too short.
  w.out() << std::uint64_t(0);
  EXPECT_EQ(w.send(mgr, kProtoSstManager), -L4_EMSGTOOSHORT) << "no item";
  head(kOpRegister, Client_file);
  EXPECT_EQ(w.send(mgr, kProtoSstManager), -L4_EMSGTOOSHORT) << "four words";
  head(kOpUnregister, 2);
  EXPECT_EQ(w.send(mgr, kProtoSstManager), -L4_EINVAL);
  // Unregistering a client that was never registered succeeds and changes nothing.
  head(kOpUnregister, Client_rpmb);
  EXPECT_EQ(w.send(mgr, kProtoSstManager), 0) << "an unknown client";
  head(kOpUnregister, Client_file);
  EXPECT_EQ(w.send(mgr, kProtoSstManager, 3), -L4_EMSGTOOSHORT);
  w.out() << std::uint32_t(2);
  EXPECT_EQ(w.send(mgr, kProtoSstManager), -L4_ENOSYS);
  // The maps are shared by the whole program, so this shows that neither the refused requests nor
  // the successful unregister left an entry.
  EXPECT_TRUE(rpmb_client_map.empty() && file_client_map.empty());
}

}  // namespace
}  // namespace sst

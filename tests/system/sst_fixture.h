// The booted system with the real storage server, seen through the storage
// test TAs: sessions to sst_test_ta and sst_test_ta2, their commands, raw
// storage requests, and the keys the server must derive, recomputed here
// with mbedtls from the machine's provisioning.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <host_monitor/monitor.h>
#include <mbedtls/sha256.h>
#include <sst_protocol.h>
#include <sst_test_ta_cmds.h>

#include "zor_fixture.h"

namespace host::system_test {

inline constexpr uint8_t kSstTestTa = 0x90;   // RPMB client of 4096 bytes and file client
inline constexpr uint8_t kSstTestTa2 = 0x91;  // file client only

using Bytes = std::vector<uint8_t>;

// The UUID of a test TA as the secure side keeps it (TEE_UUID in native
// byte order, 16 raw bytes).
inline Bytes raw_uuid(uint8_t last) {
  const uint32_t lo = 0x01020304;
  const uint16_t mid = 0x0506, hi = 0x0708;
  Bytes b(16);
  std::memcpy(b.data(), &lo, 4);
  std::memcpy(b.data() + 4, &mid, 2);
  std::memcpy(b.data() + 6, &hi, 2);
  const uint8_t node[8] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, last};
  std::memcpy(b.data() + 8, node, 8);
  return b;
}

inline Bytes sha256(std::initializer_list<Bytes> parts) {
  mbedtls_sha256_context c;
  mbedtls_sha256_init(&c);
  mbedtls_sha256_starts_ret(&c, 0);
  for (const Bytes &p : parts)
    mbedtls_sha256_update_ret(&c, p.data(), p.size());
  Bytes out(32);
  mbedtls_sha256_finish_ret(&c, out.data());
  mbedtls_sha256_free(&c);
  return out;
}

inline Bytes text(const char *s) {
  return Bytes(s, s + std::strlen(s));
}

// The storage keys as the server must derive them.
struct Expected_keys {
  explicit Expected_keys(const Provisioning &p) {
    const Bytes hw(p.hw_key.begin(), p.hw_key.begin() + p.hw_key_len);
    device_storage_key = sha256({hw, word(), text("SSTKEY"), text("SSTMAKR")});
    device_unique_id =
        sha256({hw, word(), text("SSTKEY"),
                Bytes(p.device_unique.begin(), p.device_unique.begin() + p.device_unique_len)});
  }
  static Bytes word() { return Bytes{0, 0, 0, 1}; }
  Bytes client_storage_key(uint8_t ta) const {
    return sha256({device_storage_key, word(), text("SSTKEY"), raw_uuid(ta)});
  }
  Bytes derived_key(uint8_t ta) const {
    const Bytes fhk = sha256({client_storage_key(ta), text("SSTSUBK")});
    return sha256({fhk, word(), text("SSTKEY"), raw_uuid(ta)});
  }
  Bytes device_storage_key, device_unique_id;
};

// One command's answer.
struct Answer {
  TEEC_Result r = 0;
  uint32_t a = 0, b = 0;
  Bytes out;  // p1 as it came back (its size as the TA set it)
};

class Sst_session : public Client_session {
 public:
  using Client_session::Client_session;
  // Command `cmd` with p0 {a, b} and p1 carrying `in` (and room for
  // `out_room` bytes) when either is non-empty.
  Answer cmd(uint32_t cmd, uint32_t a = 0, uint32_t b = 0, const Bytes &in = {}, size_t out_room = 0) {
    Bytes buf = in;
    if (buf.size() < out_room) buf.resize(out_room);
    const bool mem = !buf.empty();
    TEEC_Operation op = operation(
        TEEC_PARAM_TYPES(TEEC_VALUE_INOUT, mem ? TEEC_MEMREF_TEMP_INOUT : TEEC_NONE, TEEC_NONE, TEEC_NONE));
    op.params[0].value = {a, b};
    if (mem) op.params[1].tmpref = {buf.data(), buf.size()};
    Answer ans;
    ans.r = invoke(cmd, &op);
    ans.a = op.params[0].value.a;
    ans.b = op.params[0].value.b;
    if (mem) {
      buf.resize(std::min(buf.size(), op.params[1].tmpref.size));
      ans.out = std::move(buf);
    }
    return ans;
  }
  // A raw request on one of the TA's storage gates: the reply label (low
  // 32 bits, sign-extended).
  long raw(uint32_t gate, long label, const Bytes &msg) {
    Answer a = cmd(sst_test_ta::CMD_RAW, gate, uint32_t(label), msg);
    EXPECT_EQ(a.r, TEEC_SUCCESS);
    return int32_t(a.a);
  }
};

// A storage request's message bytes, written at natural alignment.
class Msg {
 public:
  template <typename T>
  Msg &put(T v) {
    size_t const a = sizeof(T) < 8 ? sizeof(T) : 8;
    b_.resize((b_.size() + a - 1) / a * a);
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    b_.insert(b_.end(), p, p + sizeof v);
    return *this;
  }
  Msg &string(const std::string &s, bool nul = true) {
    put(uint64_t(s.size() + (nul ? 1 : 0)));
    b_.insert(b_.end(), s.begin(), s.end());
    if (nul) b_.push_back(0);
    return *this;
  }
  operator const Bytes &() const { return b_; }

 private:
  Bytes b_;
};

class Sst_fixture : public Zor_fixture {
 protected:
  [[nodiscard]] Expected_keys keys() { return Expected_keys(nw->monitor().provisioning()); }
  [[nodiscard]] size_t sst_logged(std::string_view needle) {
    size_t n = 0;
    for (const std::string &l : task_log("sst"))
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  [[nodiscard]] std::string sst_log() {
    std::string s;
    for (const std::string &l : task_log("sst"))
      s += "sst: " + l + "\n";
    return s;
  }
};

}  // namespace host::system_test

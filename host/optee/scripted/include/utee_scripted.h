// A scripted stand-in for liboptee, for unit tests of the library above
// it: every utee_* call is recorded with its arguments and answers what the
// test's script says. Linked instead of liboptee (never into a shipped TA).
//
// utee_panic throws Panic{code}, so a test sees a panic as an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <utee_syscalls.h>

namespace utee_scripted {

struct Panic {
  std::uint32_t code;
};

struct Call {
  std::string name;                 // the call's name without "utee_"
  std::vector<std::uint64_t> args;  // its arguments, pointers as addresses
};

// What the calls answer. Unset members answer UTEE_SUCCESS and leave their
// outputs alone, except the handle-giving calls, which hand out 0x100, 0x101
// and so on.
struct Script {
  std::function<std::uint32_t(std::uint32_t, utee_time *)> get_time;
  std::function<std::uint32_t(const utee_time *)> set_ta_time;
  std::function<std::uint32_t(std::uint32_t)> wait;
  std::function<std::uint32_t(std::uint32_t, const void *, std::size_t)> check_access_rights;

  std::function<std::uint32_t(utee_handle, utee_object_info *)> obj_get_info;
  std::function<std::uint32_t(utee_handle, std::uint32_t)> obj_restrict_usage;
  std::function<std::uint32_t(utee_handle, std::uint32_t, void *, std::uint64_t *)> obj_get_attr;
  std::function<std::uint32_t(utee_handle)> obj_close;
  std::function<std::uint32_t(std::uint32_t, std::uint32_t, utee_handle *)> obj_alloc;
  std::function<std::uint32_t(utee_handle)> obj_reset;
  std::function<std::uint32_t(utee_handle, const utee_attribute *, std::uint32_t)> obj_populate;
  std::function<std::uint32_t(utee_handle, utee_handle)> obj_copy;
  std::function<std::uint32_t(utee_handle, std::uint32_t, const utee_attribute *, std::uint32_t)>
      obj_generate_key;

  std::function<std::uint32_t(std::uint32_t, const void *, std::size_t, std::uint32_t, utee_handle *)>
      storage_obj_open;
  std::function<std::uint32_t(std::uint32_t, const void *, std::size_t, std::uint32_t, utee_handle,
                              const void *, std::size_t, utee_handle *)>
      storage_obj_create;
  std::function<std::uint32_t(utee_handle)> storage_obj_del;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> storage_obj_rename;
  std::function<std::uint32_t(utee_handle *)> storage_alloc_enum;
  std::function<std::uint32_t(utee_handle)> storage_free_enum;
  std::function<std::uint32_t(utee_handle)> storage_reset_enum;
  std::function<std::uint32_t(utee_handle, std::uint32_t)> storage_start_enum;
  std::function<std::uint32_t(utee_handle, utee_object_info *, void *, std::uint64_t *)> storage_next_enum;
  std::function<std::uint32_t(utee_handle, void *, std::size_t, std::uint64_t *)> storage_obj_read;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> storage_obj_write;
  std::function<std::uint32_t(utee_handle, std::size_t)> storage_obj_trunc;
  std::function<std::uint32_t(utee_handle, std::int32_t, std::uint32_t)> storage_obj_seek;

  std::function<std::uint32_t(std::uint32_t, std::uint32_t, utee_handle, utee_handle, utee_handle *)>
      cryp_state_alloc;
  std::function<std::uint32_t(utee_handle, utee_handle)> cryp_state_copy;
  std::function<std::uint32_t(utee_handle)> cryp_state_free;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> hash_init;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> hash_update;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *)> hash_final;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> cipher_init;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *)> cipher_update;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *)> cipher_final;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, std::size_t, std::size_t, std::size_t)>
      authenc_init;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t)> authenc_update_aad;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *)>
      authenc_update_payload;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *, void *,
                              std::uint64_t *)>
      authenc_enc_final;
  std::function<std::uint32_t(utee_handle, const void *, std::size_t, void *, std::uint64_t *, const void *,
                              std::size_t)>
      authenc_dec_final;
  std::function<std::uint32_t(utee_handle, const utee_attribute *, std::uint32_t, const void *, std::size_t,
                              void *, std::uint64_t *)>
      asymm_operate;
  std::function<std::uint32_t(utee_handle, const utee_attribute *, std::uint32_t, const void *, std::size_t,
                              const void *, std::size_t)>
      asymm_verify;
  std::function<std::uint32_t(utee_handle, const utee_attribute *, std::uint32_t, utee_handle)>
      cryp_derive_key;
  std::function<std::uint32_t(void *, std::size_t)> cryp_random_number_generate;
};

// The script in force; tests set its members.
Script &script();
// The calls made since the last reset, in order.
const std::vector<Call> &calls();
// How many calls of `name` were made.
[[nodiscard]] std::size_t count(std::string_view name);
// The last call of `name`; a call named "" with no arguments when none.
[[nodiscard]] Call last(std::string_view name);
// The default script and an empty call list; handles start again at 0x100.
void reset();

}  // namespace utee_scripted

// Command line and output of tee_client: parsing into a plan, and the
// readable lines that report results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tee_client_api.h"

namespace tee_cli {

struct Cli_param {
  uint32_t type = TEEC_NONE;  // TEEC_VALUE_* or TEEC_MEMREF_TEMP_*
  uint32_t a = 0;             // value inputs
  uint32_t b = 0;
  std::vector<uint8_t> bytes;  // buffer inputs (in, inout)
  size_t size = 0;             // buffer outputs: bytes offered (inout: bytes.size())
};

struct Cli_options {
  std::string socket;  // empty: $TEE_SOCKET or the default
  TEEC_UUID uuid{};
  uint32_t login = TEEC_LOGIN_PUBLIC;
  uint32_t group = 0;               // group logins
  std::optional<uint32_t> command;  // none: open and close only
  std::vector<Cli_param> params;    // at most four, in order
  bool help = false;
};

// Parses argv[1..]; nullopt and *error when the command line is wrong.
[[nodiscard]] std::optional<Cli_options> parse_args(const std::vector<std::string> &args, std::string *error);

[[nodiscard]] std::optional<TEEC_UUID> parse_uuid(const std::string &text);
[[nodiscard]] std::optional<std::vector<uint8_t>> parse_hex(const std::string &text);
// Decimal, or hexadecimal with 0x; must fit 32 bits.
[[nodiscard]] std::optional<uint32_t> parse_u32(const std::string &text);

[[nodiscard]] std::string usage();
[[nodiscard]] const char *result_name(TEEC_Result r);  // "TEEC_SUCCESS", ... or "unknown"
[[nodiscard]] const char *origin_name(uint32_t origin);
// "result 0x00000000 (TEEC_SUCCESS), origin 4 (trusted application)"
[[nodiscard]] std::string describe_result(TEEC_Result r, uint32_t origin);
// One line per output parameter, e.g. "param 1: value a=0x7 (7) b=0xc (12)".
[[nodiscard]] std::string describe_output(unsigned index, const Cli_param &p, const TEEC_Parameter &out);

}  // namespace tee_cli

#include "cli_options.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace tee_cli {

namespace {

// Yields -1 for a character that is no hex digit; callers must test for a negative value before
// they shift or add it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Largest buffer the command line accepts (the socket carries less anyway).
constexpr size_t kMaxBuffer = 1u << 20;

// Splits at the first comma only. A second comma lands in the right half, where parse_u32 rejects
// it, so "1,2,3" fails, as do "1," and ",2" with their empty halves.
std::optional<std::pair<uint32_t, uint32_t>> parse_pair(const std::string &text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  auto a = parse_u32(text.substr(0, comma));
  auto b = parse_u32(text.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

std::optional<std::pair<uint32_t, uint32_t>> parse_login(const std::string &text) {
  const size_t colon = text.find(':');
  // Without a colon the count is npos, and substr then takes the whole text as the method name.
  const std::string kind = text.substr(0, colon);
  std::optional<uint32_t> group;
  if (colon != std::string::npos) {
    // A colon promises a group number, so "group:" fails here on the empty remainder.
    group = parse_u32(text.substr(colon + 1));
    if (!group) return std::nullopt;
  }
  struct Row {
    const char *name;
    uint32_t method;
    bool takes_group;
  };
  static constexpr Row kRows[] = {
      {"public", TEEC_LOGIN_PUBLIC, false},
      {"user", TEEC_LOGIN_USER, false},
      {"group", TEEC_LOGIN_GROUP, true},
      {"application", TEEC_LOGIN_APPLICATION, false},
      {"user-application", TEEC_LOGIN_USER_APPLICATION, false},
      {"group-application", TEEC_LOGIN_GROUP_APPLICATION, true},
  };
  for (const Row &r : kRows) {
    if (kind != r.name) continue;
    // Rejects a mismatch in both directions: "group" without a number, and "user:5" with one it
    // cannot use.
    if (r.takes_group != group.has_value()) return std::nullopt;
    return std::make_pair(r.method, group.value_or(0));
  }
  return std::nullopt;
}

std::string hex_of(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, so the byte 0x2f becomes "2f".
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::string printable_of(const uint8_t *p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += std::isprint(p[i]) != 0 ? static_cast<char>(p[i]) : '.';
  return s;
}

std::string value_text(uint32_t v) {
  // The longest text, "0xffffffff (4294967295)", has 23 characters plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "0x%" PRIx32 " (%" PRIu32 ")", v, v);
  return buf;
}

}  // namespace

std::optional<uint32_t> parse_u32(const std::string &text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    const int d = base == 16 ? hex_digit(text[i])
                             : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Empty text succeeds with an empty vector, which makes a zero-length buffer possible. There is no
// prefix handling: "0x12" fails at the 'x'.
std::optional<std::vector<uint8_t>> parse_hex(const std::string &text) {
  // The size limit is checked before the allocation, so an overlong argument reserves no memory.
  if (text.size() % 2 != 0 || text.size() / 2 > kMaxBuffer) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<TEEC_UUID> parse_uuid(const std::string &text) {
  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits += text[i];
  auto bytes = parse_hex(digits);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  const auto &b = *bytes;
  TEEC_UUID u{};
  u.timeLow = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  u.timeMid = static_cast<uint16_t>(b[4] << 8 | b[5]);
  u.timeHiAndVersion = static_cast<uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i)
    u.clockSeqAndNode[i] = b[8 + i];
  return u;
}

std::optional<Cli_options> parse_args(const std::vector<std::string> &args, std::string *error) {
  Cli_options o;
  bool have_uuid = false;
  auto bad = [&](const std::string &why) -> std::optional<Cli_options> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto operand = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto add = [&](Cli_param p) -> bool {
      if (o.params.size() >= TEEC_CONFIG_PAYLOAD_REF_COUNT) return false;
      o.params.push_back(std::move(p));
      return true;
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
      return o;
    }
    if (a == "--socket") {
      auto v = operand();
      if (!v || v->empty()) return bad("--socket needs a path");
      o.socket = *v;
    } else if (a == "--uuid") {
      auto v = operand();
      auto u = v ? parse_uuid(*v) : std::nullopt;
      if (!u) return bad("--uuid needs a UUID like 8aaaf200-2450-11e4-abe2-0002a5d5c51b");
      o.uuid = *u;
      have_uuid = true;
    } else if (a == "--login") {
      auto v = operand();
      auto l = v ? parse_login(*v) : std::nullopt;
      if (!l)
        return bad(
            "--login needs public, user, group:GID, application, user-application or group-application:GID");
      o.login = l->first;
      o.group = l->second;
    } else if (a == "--cmd") {
      auto v = operand();
      auto c = v ? parse_u32(*v) : std::nullopt;
      if (!c) return bad("--cmd needs a command id");
      o.command = *c;
    } else if (a == "--none") {
      if (!add(Cli_param{})) return bad("at most four parameters");
    } else if (a == "--value-in" || a == "--value-inout") {
      auto v = operand();
      auto ab = v ? parse_pair(*v) : std::nullopt;
      if (!ab) return bad(a + " needs two numbers a,b");
      Cli_param p;
      p.type = a == "--value-in" ? TEEC_VALUE_INPUT : TEEC_VALUE_INOUT;
      p.a = ab->first;
      p.b = ab->second;
      if (!add(std::move(p))) return bad("at most four parameters");
    } else if (a == "--value-out") {
      Cli_param p;
      p.type = TEEC_VALUE_OUTPUT;
      if (!add(std::move(p))) return bad("at most four parameters");
    } else if (a == "--buf-in" || a == "--buf-inout") {
      auto v = operand();
      auto bytes = v ? parse_hex(*v) : std::nullopt;
      if (!bytes) return bad(a + " needs hex bytes (an even number of digits)");
      Cli_param p;
      p.type = a == "--buf-in" ? TEEC_MEMREF_TEMP_INPUT : TEEC_MEMREF_TEMP_INOUT;
      p.size = bytes->size();
      p.bytes = std::move(*bytes);
      if (!add(std::move(p))) return bad("at most four parameters");
    } else if (a == "--buf-out") {
      auto v = operand();
      auto n = v ? parse_u32(*v) : std::nullopt;
      if (!n || *n > kMaxBuffer) return bad("--buf-out needs a size of at most 1048576 bytes");
      Cli_param p;
      p.type = TEEC_MEMREF_TEMP_OUTPUT;
      p.size = *n;
      if (!add(std::move(p))) return bad("at most four parameters");
    } else {
      return bad("unknown argument '" + a + "'");
    }
  }
  if (!have_uuid) return bad("--uuid is required");
  if (!o.command && !o.params.empty()) return bad("parameters need --cmd");
  return o;
}

// The parameter limit, defaults and exit statuses are repeated here as plain text and must follow
// changes to the code.
std::string usage() {
  return "usage: tee_client --uuid UUID [--socket PATH] [--login METHOD] [--cmd ID [PARAM...]]\n"
         "  Opens a session to the trusted application UUID, invokes command ID with up\n"
         "  to four parameters in order, closes the session and prints the results.\n"
         "  --socket PATH        the machine's TEE socket (default: $TEE_SOCKET, else ./tee.sock)\n"
         "  --login METHOD       public (default), user, group:GID, application,\n"
         "                       user-application, group-application:GID\n"
         "  --value-in A,B       value input (numbers decimal or 0x hex)\n"
         "  --value-inout A,B    value input and output\n"
         "  --value-out          value output\n"
         "  --buf-in HEX         buffer input, e.g. 68656c6c6f\n"
         "  --buf-inout HEX      buffer input and output\n"
         "  --buf-out SIZE       buffer output of SIZE bytes\n"
         "  --none               an unused parameter slot\n"
         "Exit status: 0 when every step succeeded, 1 when one failed, 2 for a bad command line.\n";
}

const char *result_name(TEEC_Result r) {
  switch (r) {
    case TEEC_SUCCESS:
      return "TEEC_SUCCESS";
    case TEEC_ERROR_GENERIC:
      return "TEEC_ERROR_GENERIC";
    case TEEC_ERROR_ACCESS_DENIED:
      return "TEEC_ERROR_ACCESS_DENIED";
    case TEEC_ERROR_CANCEL:
      return "TEEC_ERROR_CANCEL";
    case TEEC_ERROR_ACCESS_CONFLICT:
      return "TEEC_ERROR_ACCESS_CONFLICT";
    case TEEC_ERROR_EXCESS_DATA:
      return "TEEC_ERROR_EXCESS_DATA";
    case TEEC_ERROR_BAD_FORMAT:
      return "TEEC_ERROR_BAD_FORMAT";
    case TEEC_ERROR_BAD_PARAMETERS:
      return "TEEC_ERROR_BAD_PARAMETERS";
    case TEEC_ERROR_BAD_STATE:
      return "TEEC_ERROR_BAD_STATE";
    case TEEC_ERROR_ITEM_NOT_FOUND:
      return "TEEC_ERROR_ITEM_NOT_FOUND";
    case TEEC_ERROR_NOT_IMPLEMENTED:
      return "TEEC_ERROR_NOT_IMPLEMENTED";
    case TEEC_ERROR_NOT_SUPPORTED:
      return "TEEC_ERROR_NOT_SUPPORTED";
    case TEEC_ERROR_NO_DATA:
      return "TEEC_ERROR_NO_DATA";
    case TEEC_ERROR_OUT_OF_MEMORY:
      return "TEEC_ERROR_OUT_OF_MEMORY";
    case TEEC_ERROR_BUSY:
      return "TEEC_ERROR_BUSY";
    case TEEC_ERROR_COMMUNICATION:
      return "TEEC_ERROR_COMMUNICATION";
    case TEEC_ERROR_SECURITY:
      return "TEEC_ERROR_SECURITY";
    case TEEC_ERROR_SHORT_BUFFER:
      return "TEEC_ERROR_SHORT_BUFFER";
    case TEEC_ERROR_EXTERNAL_CANCEL:
      return "TEEC_ERROR_EXTERNAL_CANCEL";
    case TEEC_ERROR_TARGET_DEAD:
      return "TEEC_ERROR_TARGET_DEAD";
    default:
      return "unknown";
  }
}

const char *origin_name(uint32_t origin) {
  switch (origin) {
    case TEEC_ORIGIN_API:
      return "client API";
    case TEEC_ORIGIN_COMMS:
      return "communication";
    case TEEC_ORIGIN_TEE:
      return "TEE";
    case TEEC_ORIGIN_TRUSTED_APP:
      return "trusted application";
    default:
      return "unknown";
  }
}

std::string describe_result(TEEC_Result r, uint32_t origin) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "result 0x%08" PRIx32 " (%s), origin %" PRIu32 " (%s)", r, result_name(r),
                origin, origin_name(origin));
  return buf;
}

std::string describe_output(unsigned index, const Cli_param &p, const TEEC_Parameter &out) {
  std::string line = "param " + std::to_string(index) + ": ";
  switch (p.type) {
    case TEEC_VALUE_OUTPUT:
    case TEEC_VALUE_INOUT:
      return line + "value a=" + value_text(out.value.a) + " b=" + value_text(out.value.b);
    case TEEC_MEMREF_TEMP_OUTPUT:
    case TEEC_MEMREF_TEMP_INOUT: {
      const size_t reported = out.tmpref.size;
      if (reported > p.size)
        return line + "buffer too small: " + std::to_string(reported) + " bytes needed, " +
               std::to_string(p.size) + " offered";
      const auto *data = static_cast<const uint8_t *>(out.tmpref.buffer);
      return line + "buffer " + std::to_string(reported) + " bytes: " + hex_of(data, reported) + " |" +
             printable_of(data, reported) + "|";
    }
    default:
      return {};
  }
}

}  // namespace tee_cli

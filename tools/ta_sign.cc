// ta_sign: the image tool. Turns a built TA image into a signed (and, with
// --wrap-key, encrypted) image for the security manager.
//
//   ta_sign --in <image> --out <signed image> --cert <certificate> --key <private key>
//           (--uuid <32 hex digits> | --name <text>) [--protocol 1|2]
//           [--counter <n>] [--wrap-key <public key> [--aes-key-len 16|24|32]]
//
// --cert is the signing certificate as the security manager's store keeps
// it (DER). Protocol 2 (the default) names the TA by the MD5 of --uuid,
// protocol 1 by the MD5 of --name. Without --counter the image carries no
// anti-rollback counter. Numbers are decimal (a leading zero does not make
// them octal) or 0x-hex.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_sign.h"
#include "mbed_util.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: ta_sign --in <image> --out <signed image> --cert <certificate> --key <private key>\n"
               "               (--uuid <32 hex digits> | --name <text>) [--protocol 1|2] [--counter <n>]\n"
               "               [--wrap-key <public key> [--aes-key-len 16|24|32]]\n");
  return 2;
}

// A decimal number (leading zeros allowed, never octal) or 0x-hex, as the
// build's image rules write them.
bool parse_u32(const char *s, std::uint32_t &out) {
  const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char *digits = hex ? s + 2 : s;
  if (!*digits) return false;
  for (const char *c = digits; *c; ++c)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(*c)) : std::isdigit(static_cast<unsigned char>(*c))))
      return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || !end || *end || v > 0xFFFFFFFFull) return false;
  out = std::uint32_t(v);
  return true;
}

bool is_uuid_text(const std::string &s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string in, out, cert, key, uuid, name, wrap;
  std::uint32_t protocol = 2, counter = 0xFFFFFFFF, aes = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    if (a == "--in") {
      in = v;
    } else if (a == "--out") {
      out = v;
    } else if (a == "--cert") {
      cert = v;
    } else if (a == "--key") {
      key = v;
    } else if (a == "--uuid") {
      uuid = v;
    } else if (a == "--name") {
      name = v;
    } else if (a == "--wrap-key") {
      wrap = v;
    } else if (a == "--protocol") {
      if (!parse_u32(v, protocol)) return usage();
    } else if (a == "--counter") {
      if (!parse_u32(v, counter)) return usage();
    } else if (a == "--aes-key-len") {
      if (!parse_u32(v, aes)) return usage();
    } else {
      return usage();
    }
  }
  if (in.empty() || out.empty() || cert.empty() || key.empty()) return usage();
  if (protocol == 2 && !is_uuid_text(uuid)) {
    std::fprintf(stderr, "ta_sign: protocol 2 needs --uuid with 32 lower-case hex digits\n");
    return 2;
  }
  if (protocol == 1 && name.empty()) {
    std::fprintf(stderr, "ta_sign: protocol 1 needs --name\n");
    return 2;
  }

  std::vector<std::uint8_t> image, cert_bytes;
  if (std::string e = tee_tools::read_file(in.c_str(), image); !e.empty()) {
    std::fprintf(stderr, "ta_sign: %s: %s\n", in.c_str(), e.c_str());
    return 1;
  }
  if (std::string e = tee_tools::read_file(cert.c_str(), cert_bytes); !e.empty()) {
    std::fprintf(stderr, "ta_sign: %s: %s\n", cert.c_str(), e.c_str());
    return 1;
  }
  tee_tools::Pk signing, wrapping;
  if (std::string e = tee_tools::load_private_key(key, signing.pk); !e.empty()) {
    std::fprintf(stderr, "ta_sign: %s\n", e.c_str());
    return 1;
  }
  if (!wrap.empty())
    if (std::string e = tee_tools::load_public_key(wrap, wrapping.pk); !e.empty()) {
      std::fprintf(stderr, "ta_sign: %s\n", e.c_str());
      return 1;
    }

  tee_tools::Sign_options o;
  o.protocol = std::uint8_t(protocol);
  o.counter = counter;
  o.name_text = protocol == 2 ? uuid : name;
  o.cert = cert_bytes;
  o.signing_key = &signing.pk;
  o.wrap_key = wrap.empty() ? nullptr : &wrapping.pk;
  o.aes_key_len = aes;
  if (std::string e = tee_tools::sign_image(image, o); !e.empty()) {
    std::fprintf(stderr, "ta_sign: %s: %s\n", in.c_str(), e.c_str());
    return 1;
  }
  if (std::string e = tee_tools::write_new_file(out, image); !e.empty()) {
    std::fprintf(stderr, "ta_sign: %s\n", e.c_str());
    return 1;
  }
  return 0;
}

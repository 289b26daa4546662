// Identities are name-based on this host: octets 0-3 hold the user or
// group id (big-endian), octets 4-7 the login method, octets 8-15 a 64-bit
// FNV-1a digest of the program's path for the application logins.
#include "teec_identity.h"

#include <unistd.h>

#include <climits>

#include "tee_client_api.h"

namespace ree_driver {

namespace {

uint64_t program_digest() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  uint64_t h = 0xcbf29ce484222325ull;
  for (ssize_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(path[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

void put_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::optional<Login> teec_login(uint32_t method, const void *connection_data) {
  Login login;
  login.method = method;
  uint32_t id = 0;
  bool app = false;
  switch (method) {
    case TEEC_LOGIN_PUBLIC:
      return login;
    case TEEC_LOGIN_USER:
      id = static_cast<uint32_t>(getuid());
      break;
    case TEEC_LOGIN_APPLICATION:
      app = true;
      break;
    case TEEC_LOGIN_USER_APPLICATION:
      id = static_cast<uint32_t>(getuid());
      app = true;
      break;
    case TEEC_LOGIN_GROUP:
    case TEEC_LOGIN_GROUP_APPLICATION:
      if (connection_data == nullptr) return std::nullopt;
      id = *static_cast<const uint32_t *>(connection_data);
      app = method == TEEC_LOGIN_GROUP_APPLICATION;
      break;
    default:
      return std::nullopt;
  }
  put_be32(login.client.octets.data(), id);
  put_be32(login.client.octets.data() + 4, method);
  if (app) {
    const uint64_t d = program_digest();
    for (int i = 0; i < 8; ++i)
      login.client.octets[8 + i] = static_cast<uint8_t>(d >> (56 - 8 * i));
  }
  return login;
}

}  // namespace ree_driver

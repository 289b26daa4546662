// qv_pf_prov_image_unwrap_key: the image key of the machine directory that
// the task was told (<qv_pf_provision.h>).
#include <qv_pf_provision.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <host_monitor/image_key_file.h>

extern "C" int qv_pf_prov_image_unwrap_key(qv_pf_rsa1024_crt_key *key) {
  if (!key) return -22;
  std::memset(key, 0, sizeof *key);
  const char *dir = std::getenv(host::kMachineDirEnv);
  if (!dir || !*dir) return -2;
  return host::read_image_key_file(std::filesystem::path(dir) / host::kImageKeyFile, key);
}

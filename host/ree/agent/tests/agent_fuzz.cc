// libFuzzer entry: the input is one request. Its first 24 bytes are the
// request words at offset 0, the rest is the data area at 0x1000; the REE
// buffer is exactly as large as that.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ree_agent/agent.h"
#include "ree_agent/vfs_wire.h"

namespace {

ree_agent::Agent &agent() {
  static ree_agent::Agent *a = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ree_agent_fuzz_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    ree_agent::Agent_options opt;
    opt.log = [](std::string_view) {};
    opt.rpmb_image = std::filesystem::path(tmpl) / "rpmb.img";
    return new ree_agent::Agent(std::filesystem::path(tmpl) / "root", opt);
  }();
  return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kWords = sizeof(ree_vfs::Request_words);
  const size_t words = size < kWords ? size : kWords;
  std::vector<uint8_t> buf(ree_vfs::kDataArea + (size - words), 0);
  std::memcpy(buf.data(), data, words);
  if (size > words) std::memcpy(buf.data() + ree_vfs::kDataArea, data + words, size - words);
  (void)agent().handle_request(buf.data(), buf.size());
  return 0;
}

// tee_run: boots the TEE with its built-in defaults and keeps it running
// for normal-world clients (tee_client, demo_client, programs of a user's
// own) until it is interrupted.
//
//   tee_run [--dir DIR] [--quiet]
//
// It prints the TEE socket's path and the trusted applications that the
// boot ROM holds, then serves. SIGINT or SIGTERM end it cleanly: the secure
// tasks, the normal world and the machine go, and a machine directory that
// tee_run made itself is removed (one given with --dir is kept, so that
// storage and provisioning survive the next start). When a core service of
// the secure world dies, tee_run says which and ends with status 3.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <host_ldr/elf_image.h>

#include "file_io.h"
#include "system_boot.h"
#include "ta_cfg_print.h"
#include "ta_cfg_record.h"

namespace {

constexpr const char *kUsage =
    "usage: tee_run [--dir DIR] [--quiet]\n"
    "  Boots the TEE with its built-in defaults and serves normal-world clients\n"
    "  on the TEE socket until SIGINT or SIGTERM.\n"
    "  --dir DIR  the machine's directory (provisioning, REE files, RPMB image,\n"
    "             TEE socket); created if missing and kept at the end. Without it\n"
    "             a fresh temporary directory is used and removed at the end.\n"
    "  --quiet    print only the socket path line and errors\n"
    "  --help     this text\n";

struct Options {
  std::string dir;
  bool quiet = false;
};

// Nullopt with *error for a wrong command line; `help` set for --help.
std::optional<Options> parse(int argc, char **argv, bool *help, std::string *error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      *help = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--dir") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = "--dir needs a directory";
        return std::nullopt;
      }
      o.dir = argv[++i];
    } else {
      *error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  return o;
}

// The record is copied whole out of the image's raw record.
static_assert(host::ldr::kTaConfigSize == sizeof(tee_tools::Ta_config_record));

// "01020304-0506-0708-090a-0b0c0d0e0f80  test_zor" for each boot file that
// carries a configuration record.
std::vector<std::string> trusted_applications() {
  std::vector<std::string> out;
  for (const tee_system::Boot_file &f : tee_system::boot_files()) {
    std::vector<std::uint8_t> bytes;
    if (!tee_tools::read_file(f.path.c_str(), bytes).empty()) continue;
    host::ldr::Elf_parse_result elf = host::ldr::parse(bytes);
    if (!elf) continue;
    host::ldr::Aux_info aux = host::ldr::read_aux(elf.image);
    if (!aux.ta_config) continue;
    tee_tools::Ta_config_record rec;
    std::memcpy(&rec, aux.ta_config->data(), sizeof rec);
    out.push_back(tee_tools::format_uuid(rec.uuid) + "  " + f.name);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool help = false;
  std::string error;
  std::optional<Options> o = parse(argc, argv, &help, &error);
  if (!o) {
    std::fprintf(stderr, "tee_run: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  // The two signals are taken synchronously, by sigtimedwait below, so that
  // the end runs on the main thread with every destructor.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
    std::fprintf(stderr, "tee_run: cannot block SIGINT and SIGTERM\n");
    return 1;
  }

  tee_system::System_options so;
  so.work_dir = o->dir;
  auto system = tee_system::Booted_system::boot(std::move(so), &error);
  if (!system) {
    std::fprintf(stderr, "tee_run: the TEE did not come up: %s\n", error.c_str());
    return 1;
  }
  std::printf("tee_run: TEE socket %s\n", system->nw().socket_path().c_str());
  if (!o->quiet) {
    std::printf("tee_run: machine directory %s (%s at the end)\n", system->machine().work_dir().c_str(),
                o->dir.empty() ? "removed" : "kept");
    std::printf("tee_run: trusted applications in the boot ROM:\n");
    for (const std::string &line : trusted_applications())
      std::printf("  %s\n", line.c_str());
    std::printf(
        "tee_run: for example\n  tee_client --socket %s --uuid 01020304-0506-0708-090a-0b0c0d0e0f80 "
        "--cmd 1 --value-in 20,22 --value-out\n",
        system->nw().socket_path().c_str());
    std::printf("tee_run: running; SIGINT (Ctrl-C) or SIGTERM ends it\n");
  }

  int status = 0;
  for (;;) {
    timespec period{0, 200'000'000};
    const int sig = sigtimedwait(&stop, nullptr, &period);
    if (sig == SIGINT || sig == SIGTERM) {
      if (!o->quiet) std::printf("tee_run: %s received; ending the TEE\n", strsignal(sig));
      break;
    }
    if (sig < 0 && errno != EAGAIN && errno != EINTR) {
      std::fprintf(stderr, "tee_run: waiting for signals failed: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
    if (const std::string why = system->nw().lost_reason(); !why.empty()) {
      std::fprintf(stderr, "tee_run: the TEE is gone: %s\n", why.c_str());
      status = 3;
      break;
    }
  }
  system.reset();
  if (!o->quiet) std::printf("tee_run: ended\n");
  return status;
}

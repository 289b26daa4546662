// The TEE booted the way the product boots it, for the demo, the
// whole-system tests and the benchmarks: a boot directory holding the built
// programs and boot-ROM files under the names the boot description and the
// loader ask for, a machine that serves that directory as "rom", the
// normal world, and the start-up program with a boot description.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <host_boot/startup.h>
#include <host_machine/machine.h>

#include "ree_nw/normal_world.h"

namespace tee_system {

namespace fs = std::filesystem;

// A fresh directory below the temporary directory, removed with everything
// in it at the end. Throws std::runtime_error when it cannot be made.
class Temp_dir {
 public:
  explicit Temp_dir(const std::string &prefix);
  ~Temp_dir();
  Temp_dir(const Temp_dir &) = delete;
  Temp_dir &operator=(const Temp_dir &) = delete;
  [[nodiscard]] const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// The secure world's core services (task names of the default
// description): the death of any of them ends the TEE for the normal world,
// with no restart, as on a device.
inline constexpr const char *kCoreServices[] = {"qvgate", "qvmap", "loader"};

// Tells the normal world of `startup` when a core service dies.
void watch_core_services(host::Normal_world &nw, const host::boot::Startup &startup);

// Kills the secure tasks of the default description that `startup` runs,
// the loader first and the mapping server last: they go before the
// start-up program and the normal world, so that no SMC reaches a normal
// world that is going away.
void end_secure_tasks(host::Machine &m, const host::boot::Startup &startup);

// One program or file of the boot directory: its name there, the built file.
struct Boot_file {
  std::string name;
  std::string path;
};

// What this build has, in a fixed order.
[[nodiscard]] const std::vector<Boot_file> &boot_files();
[[nodiscard]] bool has_boot_file(std::string_view name);
// The loader and the runtime program it starts are both built.
[[nodiscard]] bool have_loader();

// Links every built file into `dir` (which must exist). Empty on success,
// otherwise what failed.
[[nodiscard]] std::string link_boot_files(const fs::path &dir);

// What the device brings before the TEE starts, put into a machine
// directory: the build's image key as the device's provisioned setting
// (<machine_dir>/image_unwrap.key), and the signed TA images of this build
// installed under their REE paths below `ree_root` (the normal world's
// file system; default <machine_dir>/ree). Files that are there already
// are replaced when they differ. Empty on success, otherwise what failed.
[[nodiscard]] std::string install_image_key(const fs::path &machine_dir);
[[nodiscard]] std::string install_ree_images(const fs::path &ree_root);
// Both; `ree_root` empty: <machine_dir>/ree.
[[nodiscard]] std::string prepare_machine_dir(const fs::path &machine_dir, const fs::path &ree_root = {});
// The signed images: REE path and built file.
[[nodiscard]] const std::vector<Boot_file> &ree_images();

// A quiet machine (task log lines are kept, not echoed) whose "rom" is `boot_dir`.
[[nodiscard]] host::Machine_config machine_config(const fs::path &boot_dir);

// The start-up options of a boot from `boot_dir` on `m`.
[[nodiscard]] host::boot::Startup_options startup_options(host::Machine &m, const fs::path &boot_dir,
                                                          host::boot::Log_sink log);

struct System_options {
  // The machine's directory (provisioning, REE root, RPMB image, TEE
  // socket); kept when given, created if missing. Empty: a fresh temporary
  // directory, removed at the end.
  std::string work_dir;
  // Description text; empty: the built-in default.
  std::string description;
  // The normal world's settings (its socket lies in the machine's directory
  // unless set).
  host::Normal_world_config nw;
  // Log lines of the start-up program and the normal world; default: dropped.
  std::function<void(std::string_view)> log;
  // Bound on the wait for the normal world's driver to run.
  std::chrono::milliseconds run_timeout{60'000};
};

// The whole system, booted with the real loader; destroyed in the order of
// its end (the secure tasks, the start-up program, the normal world, the
// machine, the boot directory).
class Booted_system {
 public:
  // Null with *error when something does not come up.
  [[nodiscard]] static std::unique_ptr<Booted_system> boot(System_options o, std::string *error);
  ~Booted_system();
  Booted_system(const Booted_system &) = delete;
  Booted_system &operator=(const Booted_system &) = delete;

  [[nodiscard]] host::Machine &machine() { return machine_; }
  [[nodiscard]] host::Normal_world &nw() { return *nw_; }
  [[nodiscard]] host::boot::Startup &startup() { return *startup_; }
  [[nodiscard]] const fs::path &boot_dir() const { return dir_.path(); }

 private:
  explicit Booted_system(const std::string &work_dir);

  Temp_dir dir_;
  host::Machine machine_;
  std::unique_ptr<host::Normal_world> nw_;
  std::unique_ptr<host::boot::Startup> startup_;
};

}  // namespace tee_system

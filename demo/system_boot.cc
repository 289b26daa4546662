#include "system_boot.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include <host_boot/default_description.h>
#include <host_boot/parse.h>

#include <host_monitor/image_key_file.h>

#include "boot_files.h"  // generated: kBootFiles, kReeImages, kImageKeyFile

namespace tee_system {

namespace {

// The secure tasks of the default description, ended before the rest.
constexpr const char *kSecureTasks[] = {"loader", "sst", "secmgr", "qvgate", "qvmap"};

}  // namespace

Temp_dir::Temp_dir(const std::string &prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so templ holds the real directory name
  // afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a directory like " + templ);
  path_ = templ;
}

Temp_dir::~Temp_dir() {
  std::error_code ec;
  // The error_code form reports a failed removal in ec instead of throwing out of the destructor;
  // the result is ignored.
  fs::remove_all(path_, ec);
}

const std::vector<Boot_file> &boot_files() {
  static const std::vector<Boot_file> files = [] {
    std::vector<Boot_file> v;
    for (const auto &f : generated::kBootFiles)
      if (f.name) v.push_back(Boot_file{f.name, f.path});
    return v;
  }();
  return files;
}

bool has_boot_file(std::string_view name) {
  for (const Boot_file &f : boot_files())
    if (f.name == name) return true;
  return false;
}

bool have_loader() {
  return has_boot_file("qVzorLoader") && has_boot_file("l4re");
}

std::string link_boot_files(const fs::path &dir) {
  for (const Boot_file &f : boot_files()) {
    std::error_code ec;
    // A name that already exists in the directory is an error too. The first failure ends the
    // loop, and links made before it stay.
    fs::create_symlink(f.path, dir / f.name, ec);
    if (ec) return "cannot link " + f.path + " as " + (dir / f.name).string() + ": " + ec.message();
  }
  return {};
}

const std::vector<Boot_file> &ree_images() {
  static const std::vector<Boot_file> files = [] {
    std::vector<Boot_file> v;
    for (const auto &f : generated::kReeImages)
      if (f.name) v.push_back(Boot_file{f.name, f.path});
    return v;
  }();
  return files;
}

std::string install_image_key(const fs::path &machine_dir) {
  return host::install_image_key_file(generated::kImageKeyFile, machine_dir);
}

std::string install_ree_images(const fs::path &ree_root) {
  for (const Boot_file &f : ree_images()) {
    // A copy, not a link: the normal world's agent serves no links.
    const fs::path to = ree_root / fs::path(f.name).relative_path();
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return "cannot make " + to.parent_path().string() + ": " + ec.message();
    fs::copy_file(f.path, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot install " + f.path + " as " + to.string() + ": " + ec.message();
  }
  return {};
}

std::string prepare_machine_dir(const fs::path &machine_dir, const fs::path &ree_root) {
  if (std::string why = install_image_key(machine_dir); !why.empty()) return why;
  return install_ree_images(ree_root.empty() ? machine_dir / "ree" : ree_root);
}

host::Machine_config machine_config(const fs::path &boot_dir) {
  host::Machine_config c;
  c.echo_log = false;
  c.rom_dir = boot_dir.string();
  return c;
}

host::boot::Startup_options startup_options(host::Machine &m, const fs::path &boot_dir,
                                            host::boot::Log_sink log) {
  host::boot::Startup_options o;
  o.boot_dir = boot_dir.string();
  o.platform.emplace("sigma0", m.sigma0());
  o.platform.emplace("rom", m.rom());
  o.report_timeout = std::chrono::seconds(20);
  o.log = std::move(log);
  return o;
}

void watch_core_services(host::Normal_world &nw, const host::boot::Startup &startup) {
  for (const char *t : kCoreServices)
    if (const host::Task_ref r = startup.task(t); r.valid()) nw.watch_secure_task(r, t);
}

Booted_system::Booted_system(const std::string &work_dir)
    : dir_("tee-system"), machine_([&] {
        host::Machine_config c = machine_config(dir_.path());
        c.work_dir = work_dir;
        return c;
      }()) {}

void end_secure_tasks(host::Machine &m, const host::boot::Startup &startup) {
  for (const char *t : kSecureTasks)
    if (const host::Task_ref r = startup.task(t); r.valid()) m.kill(r);
}

Booted_system::~Booted_system() {
  if (startup_) end_secure_tasks(machine_, *startup_);
  startup_.reset();
  nw_.reset();
}

std::unique_ptr<Booted_system> Booted_system::boot(System_options o, std::string *error) {
  auto fail = [error](std::string why) -> std::unique_ptr<Booted_system> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (!have_loader()) return fail("this build has no loader (qVzorLoader and l4re)");
  std::unique_ptr<Booted_system> s;
  try {
    s.reset(new Booted_system(o.work_dir));
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  if (std::string why = link_boot_files(s->boot_dir()); !why.empty()) return fail(why);

  auto log = o.log;
  host::Normal_world_config c = std::move(o.nw);
  if (std::string why = prepare_machine_dir(s->machine_.work_dir(), c.ree_root); !why.empty())
    return fail(why);
  if (c.socket_path.empty()) c.socket_path = fs::path(s->machine_.work_dir()) / "tee.sock";
  if (!c.log)
    c.log = [log](std::string_view line) {
      if (log) log(std::string("nw: ") + std::string(line));
    };
  std::string why;
  s->nw_ = host::Normal_world::create(s->machine_, std::move(c), &why);
  if (!s->nw_) return fail("normal world: " + why);

  const std::string text =
      o.description.empty() ? std::string(host::boot::default_description_text()) : o.description;
  host::boot::Parse_result d = host::boot::parse_description(text);
  if (!d) return fail("boot description: " + d.error().to_string());
  s->startup_ = host::boot::Startup::boot(s->machine_, std::move(d).take(),
                                          startup_options(s->machine_, s->boot_dir(),
                                                          [log](int, const std::string &line) {
                                                            if (log) log("boot: " + line);
                                                          }),
                                          &why);
  if (!s->startup_) return fail("start-up: " + why);
  if (!s->nw_->wait_running(o.run_timeout))
    return fail(std::string("the normal world's driver does not run (") + host::to_string(s->nw_->state()) +
                ")");
  watch_core_services(*s->nw_, *s->startup_);
  return s;
}

}  // namespace tee_system

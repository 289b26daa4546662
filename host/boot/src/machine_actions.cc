#include "machine_actions.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <l4/sys/ipc.h>
#include <l4/sys/kernel_objects.h>
#include <qv_pf_log.h>

#include <host_boot/program_path.h>

namespace host::boot {

namespace {
std::string quote(const std::string &s) {
  return "'" + s + "'";
}

constexpr std::string_view kL4reProgramVar = "L4HOST_L4RE_PROGRAM=";

// "L4HOST_L4RE_PROGRAM=<absolute path>" of the runtime program "l4re" in the
// boot directory, when it is there (the program loader of a task that starts
// others runs it); empty otherwise.
std::string l4re_program_env(const std::string &boot_dir) {
  // Without this test an empty directory would make the path plain "l4re", looked up in the
  // current directory.
  if (boot_dir.empty()) return {};
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(boot_dir) / "l4re", ec);
  if (ec || !std::filesystem::is_regular_file(p, ec)) return {};
  return std::string(kL4reProgramVar) + p.string();
}

// The prefix compared includes the "=", so a variable whose name merely begins the same way does
// not count.
bool sets_l4re_program(const std::vector<std::string> &env) {
  for (const std::string &e : env)
    if (e.starts_with(kL4reProgramVar)) return true;
  return false;
}

uint16_t rel_timeout(std::chrono::milliseconds ms) {
  // Zero and negative durations become 0 before the cast, which would otherwise turn a negative
  // count into a huge unsigned one. 30000 ms gives 30000000 us.
  uint64_t us = ms.count() <= 0 ? 0 : uint64_t(ms.count()) * 1000;
  return l4_timeout_rel_us(us);
}
}  // namespace

Start_result Machine_actions::start_task(const Task_spec &t) {
  Program_lookup p = resolve_program(s_.boot_dir, t.program);
  if (!p.found) {
    answer_unserved_gates(t);
    return {Start_result::Outcome::missing, p.why};
  }

  host::Task_spec spec;
  spec.program = p.path;
  spec.args = t.args;
  spec.env = t.env;
  if (!sets_l4re_program(spec.env))
    if (std::string e = l4re_program_env(s_.boot_dir); !e.empty()) spec.env.push_back(std::move(e));
  spec.icu = t.icu;
  spec.tag = t.tag;
  for (const Cap_spec &c : t.caps) {
    Named_obj n;
    n.name = c.name;
    n.rights = c.rights;
    n.obj_rights = c.obj_rights;
    switch (c.kind) {
      case Object_kind::gate: {
        auto it = s_.gates.find(c.object);
        if (it == s_.gates.end()) return {Start_result::Outcome::failed, "no gate " + quote(c.object)};
        n.obj = it->second;
        break;
      }
      case Object_kind::signal:
        n.obj = s_.signal;
        break;
      case Object_kind::platform: {
        auto it = s_.platform.find(c.object);
        if (it == s_.platform.end() || !it->second.valid())
          return {Start_result::Outcome::failed,
                  "capability " + quote(c.name) + ": no platform object " + quote(c.object)};
        n.obj = it->second;
        break;
      }
      case Object_kind::empty:
        // A named slot without an object: the machine leaves it empty.
        n.obj = Obj_ref{};
        n.rights = 0;
        break;
    }
    spec.caps.push_back(std::move(n));
  }

  Task_ref ref = s_.m.create_task(spec);
  if (!ref.valid())
    return {Start_result::Outcome::failed, "the machine refused to create the task for " + p.path};
  if (!s_.m.start(ref)) {
    s_.m.kill(ref);
    return {Start_result::Outcome::failed, "the machine could not start " + p.path};
  }
  {
    std::lock_guard<std::mutex> g(s_.mu);
    s_.tasks[t.name] = ref;
  }
  s_.log(QV_LOG_DETAIL,
         "task " + quote(t.name) + " runs " + p.path + " (pid " + std::to_string(s_.m.pid(ref)) + ")");
  return {Start_result::Outcome::started, p.path};
}

void Machine_actions::answer_unserved_gates(const Task_spec &t) {
  for (const Cap_spec &c : t.caps) {
    if (c.kind != Object_kind::gate || !(c.obj_rights & L4_FPAGE_C_IPCGATE_SVR)) continue;
    if (s_.unserved.count(c.object)) continue;
    auto it = s_.gates.find(c.object);
    if (it == s_.gates.end() || !l4_is_valid_cap(s_.thread_cap)) continue;
    const l4_cap_idx_t at = l4_cap_from_slot(s_.next_slot);
    if (!s_.m.kernel().map_to_task(it->second.cap, s_.local.cap, at, L4_CAP_FPAGE_RWS,
                                   L4_FPAGE_C_IPCGATE_SVR)) {
      s_.log(QV_LOG_WARN, "gate " + quote(c.object) + " of skipped task " + quote(t.name) +
                              ": cannot take it over; its callers find no server");
      continue;
    }
    ++s_.next_slot;
    long r = l4_error(l4_ipc_gate_bind_thread(at, s_.thread_cap, kUnservedLabel));
    if (r < 0) {
      s_.log(QV_LOG_WARN, "gate " + quote(c.object) + " of skipped task " + quote(t.name) +
                              ": cannot bind it (err=" + std::to_string(r) + "); its callers find no server");
      continue;
    }
    s_.unserved.insert(c.object);
    s_.log(QV_LOG_DETAIL, "gate " + quote(c.object) + " of skipped task " + quote(t.name) +
                              " answers every request with -" + std::to_string(L4_ENOSYS) +
                              " (not supported)");
  }
}

long Machine_actions::report(const Step_spec &step) {
  auto it = s_.report_slots.find(step.target);
  if (it == s_.report_slots.end()) return -L4_ENOENT;
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = step.code;
  u->mrs.mr[1] = step.status;
  uint16_t to = rel_timeout(s_.o.report_timeout);
  l4_msgtag_t tag = l4_ipc_call(l4_cap_from_slot(it->second), u, l4_msgtag(0, 2, 0, 0), l4_timeout(to, to));
  long r = l4_error_u(tag, u);
  if (r > 0) {
    // A service answers a report with label 0; anything else is a refusal.
    s_.log(QV_LOG_ERROR,
           "report through " + quote(step.target) + " answered with label " + std::to_string(r));
    return -L4_EINVAL;
  }
  return r;
}

}  // namespace host::boot

#include "machine_actions.h"

#include <l4/sys/ipc.h>
#include <qv_pf_log.h>

#include <host_boot/program_path.h>

namespace host::boot {

namespace {
std::string quote(const std::string &s) { return "'" + s + "'"; }

uint16_t rel_timeout(std::chrono::milliseconds ms) {
  uint64_t us = ms.count() <= 0 ? 0 : uint64_t(ms.count()) * 1000;
  return l4_timeout_rel_us(us);
}
}  // namespace

Start_result Machine_actions::start_task(const Task_spec &t) {
  Program_lookup p = resolve_program(s_.boot_dir, t.program);
  if (!p.found) return {Start_result::Outcome::missing, p.why};

  host::Task_spec spec;
  spec.program = p.path;
  spec.args = t.args;
  spec.env = t.env;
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
      case Object_kind::signal: n.obj = s_.signal; break;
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
  if (!ref.valid()) return {Start_result::Outcome::failed, "the machine refused to create the task for " + p.path};
  if (!s_.m.start(ref)) {
    s_.m.kill(ref);
    return {Start_result::Outcome::failed, "the machine could not start " + p.path};
  }
  {
    std::lock_guard<std::mutex> g(s_.mu);
    s_.tasks[t.name] = ref;
  }
  s_.log(QV_LOG_DETAIL, "task " + quote(t.name) + " runs " + p.path + " (pid " + std::to_string(s_.m.pid(ref)) + ")");
  return {Start_result::Outcome::started, p.path};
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
    s_.log(QV_LOG_ERROR, "report through " + quote(step.target) + " answered with label " + std::to_string(r));
    return -L4_EINVAL;
  }
  return r;
}

}  // namespace host::boot

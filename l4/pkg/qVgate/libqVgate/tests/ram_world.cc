/*
 * Brings up the RAM-backed test world in dependency order: machine, qVmap, this process as a task,
 * buffer, agent. The global gateway comes last, when no later step can fail, and borrows the agent
 * that the world owns. The destructor therefore removes the gateway before the members go.
 */
#include "ram_world.h"

#include <filesystem>

#include <host_machine/test_process.h>

#include "fake_gateway.h"
#include "qvmap_task.h"

namespace qvgate_test {

namespace {

host::Machine_config quiet() {
  host::Machine_config c;
  c.echo_log = false;
  return c;
}

}  // namespace

Ram_world::Ram_world() : m(quiet()) {}

Ram_world::~Ram_world() {
  // A boot that stops half-way destroys its world too; g_gateway may be null then, which delete
  // accepts.
  delete g_gateway;
  g_gateway = nullptr;
}

std::unique_ptr<Ram_world> boot_ram_world(std::string *why) {
  namespace fs = std::filesystem;
  auto fail = [why](const char *what) -> std::unique_ptr<Ram_world> {
    // start_qvmap and adopt_test_process were given the same string, so a reason already in it is
    // kept. It follows that a caller's non-empty string is left as it was.
    if (why != nullptr && why->empty()) *why = what;
    return nullptr;
  };
  auto w = std::make_unique<Ram_world>();
  host::Machine &m = w->m;
  const qvmap_test::Qvmap_task q = qvmap_test::start_qvmap(m, why);
  if (!q.task.valid()) return fail("qVmap did not start");
  w->qvmap = q.task;

  host::Task_spec s;
  s.tag = "secure_task";
  for (char const *name : {"qvgate_vfs", "qvgate_msg", "qvgate_reetime"})
    s.caps.push_back({name, m.create_gate(), L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS});
  s.caps.push_back({"qvmap_map_ns", q.map_ns, L4_CAP_FPAGE_RW});
  w->self = host::adopt_test_process(m, s, why);
  if (!w->self.valid()) return fail("this process did not become the secure task");

  w->ree_buffer = m.memory().alloc_nonsecure(kRamBufferSize);
  if (!w->ree_buffer.valid()) return fail("no non-secure RAM for the REE buffer");
  ree_agent::Agent_options opt;
  opt.rpmb_image = fs::path(m.work_dir()) / "rpmb.img";
  opt.log = [](std::string_view) {};
  w->agent = std::make_unique<ree_agent::Agent>(fs::path(m.work_dir()) / "ree", opt);
  if (w->agent->status() != 0) return fail("the agent did not start");

  g_gateway = new Fake_gateway;
  g_gateway->vfs.use_ram(w->ree_buffer.bytes, w->ree_buffer.phys, kRamBufferSize);
  g_gateway->vfs.agent = w->agent.get();
  return w;
}

}  // namespace qvgate_test

#include "qvmap_task.h"

namespace qvmap_test {

Qvmap_task start_qvmap(host::Machine &m, std::string *why) {
  Qvmap_task q;
  q.map = m.create_gate();
  q.map_ns = m.create_gate();
  host::Task_spec s;
  s.program = QVMAP_PROGRAM;
  s.tag = "qVmap";
  s.caps = {{"sigma0", m.sigma0()},
            {"qvmap_map", q.map, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS},
            {"qvmap_map_ns", q.map_ns, L4_CAP_FPAGE_RWS, L4_FPAGE_C_OBJ_RIGHTS}};
  host::Task_ref t = m.create_task(s);
  if (!t.valid()) {
    if (why != nullptr) *why = "the machine refused the qVmap task";
    return q;
  }
  if (!m.start(t)) {
    if (why != nullptr) *why = "qVmap did not start";
    return q;
  }
  q.task = t;
  return q;
}

}  // namespace qvmap_test

/*
 * Linear searches by exact name. The returned pointers point into the description's own vectors,
 * so they hold only while those are unchanged; null means undeclared.
 */
#include <host_boot/description.h>

#include <algorithm>

namespace host::boot {

const Task_spec *Description::find_task(const std::string &name) const {
  for (const Task_spec &t : tasks)
    if (t.name == name) return &t;
  return nullptr;
}

const Gate_spec *Description::find_gate(const std::string &name) const {
  for (const Gate_spec &g : gates)
    if (g.name == name) return &g;
  return nullptr;
}

std::vector<std::string> Description::report_gates() const {
  std::vector<std::string> out;
  // The default description reports through qvgate_msg twice, yet yields one entry.
  for (const Stage_spec &s : stages)
    for (const Step_spec &st : s.steps)
      if (st.action == Step_spec::Action::report && std::find(out.begin(), out.end(), st.target) == out.end())
        out.push_back(st.target);
  return out;
}

}  // namespace host::boot

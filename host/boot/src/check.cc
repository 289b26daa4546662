#include "check.h"

#include <algorithm>
#include <map>

namespace host::boot::detail {

namespace {
std::string quote(const std::string &s) {
  return "'" + s + "'";
}
}  // namespace

std::optional<Check_error> check_references(const Description &d, const std::vector<int> &start_lines) {
  for (const Task_spec &t : d.tasks)
    for (const Cap_spec &c : t.caps)
      if (c.kind == Object_kind::gate && !d.find_gate(c.object))
        return Check_error{c.line,
                           "capability " + quote(c.name) + " names undeclared gate " + quote(c.object)};

  // Where each task is started, in line order of the starts.
  std::map<std::string, int> started;
  auto note_start = [&](const std::string &task, int line) -> std::optional<Check_error> {
    if (!d.find_task(task)) return Check_error{line, "start of undeclared task " + quote(task)};
    auto [it, fresh] = started.emplace(task, line);
    if (!fresh)
      return Check_error{line,
                         "task " + quote(task) + " is already started at line " + std::to_string(it->second)};
    return std::nullopt;
  };
  // Starts at once and steps interleave in the text; check them in line order
  // so that the second start of a task is the one reported.
  struct Ref {
    int line;
    const std::string *task;
  };
  std::vector<Ref> refs;
  for (size_t i = 0; i < d.start_at_once.size(); ++i)
    refs.push_back(Ref{start_lines.at(i), &d.start_at_once[i]});
  for (const Stage_spec &s : d.stages) {
    if (s.steps.empty()) return Check_error{s.line, "stage " + quote(s.name) + " has no steps"};
    for (const Step_spec &st : s.steps) {
      if (st.action == Step_spec::Action::start) {
        refs.push_back(Ref{st.line, &st.target});
      } else if (!d.find_gate(st.target)) {
        return Check_error{st.line, "report through undeclared gate " + quote(st.target)};
      }
    }
  }
  std::stable_sort(refs.begin(), refs.end(), [](const Ref &a, const Ref &b) { return a.line < b.line; });
  for (const Ref &r : refs)
    if (auto e = note_start(*r.task, r.line)) return e;

  for (const Task_spec &t : d.tasks)
    if (!started.count(t.name)) return Check_error{t.line, "task " + quote(t.name) + " is never started"};
  return std::nullopt;
}

}  // namespace host::boot::detail

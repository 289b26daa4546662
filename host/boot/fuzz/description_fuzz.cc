// libFuzzer entry: the boot description parser over arbitrary bytes. A
// description that parses must also satisfy what the start-up program
// relies on: every reference resolves.
#include <host_boot/parse.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  host::boot::Parse_result r = host::boot::parse_description(text);
  if (!r) {
    if (r.error().line < 0 || r.error().message.empty()) std::abort();
    return 0;
  }
  const host::boot::Description &d = r.description();
  for (const auto &t : d.tasks)
    for (const auto &c : t.caps)
      if (c.kind == host::boot::Object_kind::gate && !d.find_gate(c.object)) std::abort();
  for (const auto &s : d.stages)
    for (const auto &st : s.steps)
      if (st.action == host::boot::Step_spec::Action::start ? !d.find_task(st.target)
                                                            : !d.find_gate(st.target))
        std::abort();
  return 0;
}

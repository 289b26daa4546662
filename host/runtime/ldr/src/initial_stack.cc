// The checked reader of a task's initial stack.
#include <host_ldr/initial_stack.h>

#include <cstring>
#include <optional>

namespace host::ldr {
namespace {

Initial_stack_result refuse(Stack_errc code, const char *text) {
  Initial_stack_result r;
  r.error = code;
  r.err = -L4_EINVAL;
  r.text = text;
  return r;
}

// The stack as the task sees it: [base, base + size). Offsets are relative
// to base; every read is checked against the size first.
class Window {
 public:
  Window(std::span<const std::uint8_t> bytes, std::uint64_t base) : bytes_(bytes), base_(base) {}

  std::size_t size() const { return bytes_.size(); }

  // Offset of task address `addr`, if it lies inside the stack.
  std::optional<std::size_t> offset_of(std::uint64_t addr) const {
    if (addr < base_ || addr - base_ >= bytes_.size()) return std::nullopt;
    return static_cast<std::size_t>(addr - base_);
  }

  // Copies sizeof(T) bytes at `off`, if they fit.
  template <typename T>
  bool read(std::size_t off, T &out) const {
    if (off > bytes_.size() || sizeof(T) > bytes_.size() - off) return false;
    std::memcpy(&out, bytes_.data() + off, sizeof(T));
    return true;
  }

  // The NUL-terminated string at task address `addr`.
  Stack_errc string_at(std::uint64_t addr, std::string &out) const {
    std::optional<std::size_t> off = offset_of(addr);
    if (!off) return Stack_errc::pointer_outside;
    const std::uint8_t *start = bytes_.data() + *off;
    const void *nul = std::memchr(start, 0, bytes_.size() - *off);
    if (!nul) return Stack_errc::unterminated;
    out.assign(reinterpret_cast<const char *>(start), static_cast<const std::uint8_t *>(nul) - start);
    return Stack_errc::none;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t base_;
};

const char *string_error_text(Stack_errc e) {
  return e == Stack_errc::pointer_outside ? "string pointer outside the stack" : "string without NUL";
}

}  // namespace

Initial_stack_result parse_initial_stack(std::span<const std::uint8_t> bytes, std::uint64_t stack_addr,
                                         std::uint64_t sp) {
  if (bytes.size() > ~std::uint64_t{0} - stack_addr)
    return refuse(Stack_errc::bad_window, "stack wraps around the address space");
  if (sp < stack_addr || sp - stack_addr > bytes.size())
    return refuse(Stack_errc::bad_window, "stack pointer outside the stack");
  Window w(bytes, stack_addr);
  std::size_t pos = static_cast<std::size_t>(sp - stack_addr);

  // Reads the next word at `pos`.
  auto next_word = [&](std::uint64_t &out) {
    if (!w.read(pos, out)) return false;
    pos += sizeof out;
    return true;
  };

  Initial_stack_result r;
  Initial_stack &st = r.stack;

  std::uint64_t argc = 0;
  if (!next_word(argc)) return refuse(Stack_errc::truncated, "argument count beyond the stack");
  // argc pointers and the 0 after them must fit in what is left.
  if (argc >= (w.size() - pos) / sizeof(std::uint64_t))
    return refuse(Stack_errc::truncated, "argument vector beyond the stack");
  st.argv.reserve(static_cast<std::size_t>(argc));
  for (std::uint64_t i = 0; i < argc; ++i) {
    std::uint64_t p = 0;
    (void)next_word(p);  // in bounds: checked with argc above
    std::string s;
    if (Stack_errc e = w.string_at(p, s); e != Stack_errc::none) return refuse(e, string_error_text(e));
    st.argv.push_back(std::move(s));
  }
  std::uint64_t word = 0;
  (void)next_word(word);
  if (word != 0) return refuse(Stack_errc::unended_vector, "argument vector not ended by 0");

  for (;;) {
    if (!next_word(word)) return refuse(Stack_errc::truncated, "environment vector beyond the stack");
    if (word == 0) break;
    std::string s;
    if (Stack_errc e = w.string_at(word, s); e != Stack_errc::none) return refuse(e, string_error_text(e));
    st.envp.push_back(std::move(s));
  }

  std::optional<std::uint64_t> aux_addr;
  for (;;) {
    Stack_aux_entry e;
    if (!w.read(pos, e)) return refuse(Stack_errc::truncated, "aux vector beyond the stack");
    pos += sizeof e;
    if (e.type == aux_vec_end) break;
    if (e.type == aux_vec_l4re_aux) {
      if (aux_addr) return refuse(Stack_errc::bad_aux, "second l4re_aux entry");
      aux_addr = e.value;
    }
    // Other types are the business of other readers.
  }
  if (!aux_addr) return refuse(Stack_errc::bad_aux, "no l4re_aux entry");

  for (;;) {
    l4re_env_cap_entry_t e;
    if (!w.read(pos, e)) return refuse(Stack_errc::no_cap_list_end, "capability list without end entry");
    pos += sizeof e;
    if (is_cap_list_end(e)) break;
    if (l4_is_invalid_cap(e.cap))
      return refuse(Stack_errc::bad_cap_entry, "capability entry with invalid index");
    st.caps.push_back(e);
  }

  std::optional<std::size_t> aux_off = w.offset_of(*aux_addr);
  if (!aux_off) return refuse(Stack_errc::pointer_outside, "l4re_aux record outside the stack");
  if (!w.read(*aux_off, st.aux)) return refuse(Stack_errc::truncated, "l4re_aux record beyond the stack");
  if (st.aux.binary != 0) {
    if (Stack_errc e = w.string_at(st.aux.binary, st.binary); e != Stack_errc::none)
      return refuse(e, string_error_text(e));
  }
  return r;
}

}  // namespace host::ldr

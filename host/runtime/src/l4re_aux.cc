// Publishes the runtime's auxiliary record (type 0xf0) in the auxiliary
// vector behind the environment, where programs of the platform look for it.
//
// Linux builds that vector when it executes a program, and nothing can add
// an entry to it. A started task therefore gets the record in place of the
// AT_FLAGS entry (always 0 on Linux, read by nobody after start-up): the
// entry's type becomes 0xf0 and its value the address of the record. The
// record's layout is the one the program loader places on an initial stack
// (host_ldr/initial_stack.h): loader flags, debug level, KIP capability,
// address of the program name.
#include <elf.h>

#include <cstdint>
#include <cstdlib>

#include <l4/sys/types.h>
#include <wire/wire.h>

namespace {

constexpr uint64_t kAuxL4re = 0xf0;

struct Aux_record {
  uint64_t ldr_flags;
  uint64_t l4re_dbg;
  uint64_t kip_cap;
  uint64_t binary;
};
static_assert(sizeof(Aux_record) == 32);

constinit Aux_record g_aux{0, 0, L4_INVALID_CAP, 0};

// glibc passes argc, argv and envp to the constructors of the program.
__attribute__((constructor(102))) void publish_l4re_aux(int, char **argv, char **envp) noexcept {
  if (!getenv(host_wire::kFdEnv) || !envp) return;
  char **p = envp;
  while (*p)
    ++p;
  auto *aux = reinterpret_cast<Elf64_auxv_t *>(p + 1);
  Elf64_auxv_t *spare = nullptr;
  for (Elf64_auxv_t *a = aux; a->a_type != AT_NULL; ++a) {
    if (a->a_type == kAuxL4re) return;  // already there
    if (a->a_type == AT_FLAGS && a->a_un.a_val == 0) spare = a;
  }
  if (!spare) return;
  g_aux.binary = argv ? reinterpret_cast<uint64_t>(argv[0]) : 0;
  spare->a_un.a_val = reinterpret_cast<uint64_t>(&g_aux);
  spare->a_type = kAuxL4re;
}

}  // namespace

// Referenced from the start-up code so that every program links this file.
extern "C" void host_runtime_l4re_aux_anchor() noexcept {}

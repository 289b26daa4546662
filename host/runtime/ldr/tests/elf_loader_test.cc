// The loader driving a fake app model over the test TA image: the order of
// the callbacks, the segments in the task, the initial stack and the
// capabilities, and the refusals.
#include <l4/libloader/elf>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <host_ldr/initial_stack.h>
#include <host_ldr/load_plan.h>
#include <l4/sys/host_task.h>

#include "fake_app_model.h"
#include "test_image.h"

namespace {

using ldr_test::Bytes;
using ldr_test::Fake_am;
using ldr_test::Fake_dbg;
using ldr_test::Fake_kernel;
using ldr_test::Kernel_call;
using Loader = Ldr::Elf_loader<Fake_am, Fake_dbg>;
using Caps = Ldr::Remote_app_std_caps;

// The `#` gives the 0x prefix, so the result matches the numbers in the log lines, such as
// "kernel:map 0x1000".
std::string hex(std::uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%#llx", static_cast<unsigned long long>(v));
  return b;
}

constexpr char kProgName[] = "ta_ns/0a1b2c3d4e5f6789abcdef0123456789";

// The initial capabilities a trusted application gets, with their sources
// in the loader; one name fills all 16 bytes.
const std::vector<ldr_test::Initial_cap> kCaps = {
    {"tee_server", 0xe0, l4_cap_from_slot(0x50)},
    {"ta_service", 0xe0, l4_cap_from_slot(0x51)},
    {"rom", 0, l4_cap_from_slot(0x52)},
    {"arm_smc", 0, l4_cap_from_slot(0x53)},
    {"qvgate_irq_state", 0, l4_cap_from_slot(0x54)},
    {"sst_vfs", 0, l4_cap_from_slot(0x55)},
};

// Sets up one app model, one debug sink and the shared fake kernel, all writing to `am.log`. That
// single log is what lets the tests check the order between callbacks and kernel calls. Tests
// change `am` or `image` first and then call launch().
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_kernel::get().reset();
    Fake_kernel::get().observe = [this](Kernel_call const &c) { am.log.push_back(ldr_test::describe(c)); };
    // A call whose log line equals `am.fail_at` is answered with -L4_ENOMEM and the others with 0,
    // so a test picks the failing kernel call by its text.
    Fake_kernel::get().answer = [this](Kernel_call const &c) -> long {
      return ldr_test::describe(c) == am.fail_at ? -L4_ENOMEM : 0;
    };
    // `sizeof` counts the terminating NUL, so the copied name is a complete string.
    std::memcpy(am.prog_name, kProgName, sizeof kProgName);
    am.initial_caps = kCaps;
    // The two values differ, so that InitialStackCarriesArgumentCapabilitiesAndAux would notice if
    // they were swapped on the way into the aux record.
    am.prog_info().ldr_flags = 0x5;
    am.prog_info().l4re_dbg = 0x3;
    image = ldr_test::ta_image();
  }
  // The hooks set in SetUp capture this fixture, while the fake kernel is reached through a shared
  // get(), so it is reset before the fixture goes away.
  void TearDown() override { Fake_kernel::get().reset(); }

  // The data space is made from `image` at this point, so any damage to the image must be done
  // before the call.
  void launch() {
    image_ds = am.make_ds(image);
    Loader loader;
    loader.launch(&am, image_ds, dbg);
  }

  // Launches and expects an L4::Runtime_error with `err` and `text`.
  void expect_refusal(long err, std::string const &text) {
    try {
      launch();
      ADD_FAILURE() << "launch succeeded, expected \"" << text << "\"";
    } catch (L4::Runtime_error const &e) {
      EXPECT_EQ(e.err_no(), err) << e.what();
      EXPECT_EQ(std::string(e.extra_str()), text);
    }
    EXPECT_EQ(am.local_maps, 0) << "the image stayed mapped";
  }

  bool kernel_saw(std::string const &line) const {
    return std::find(am.log.begin(), am.log.end(), line) != am.log.end();
  }

  // Valid only after launch(), which fills in the stack and `sp`. The stack is read back through
  // the checked parser, using the addresses the task would see. A parse failure is recorded, but
  // the test goes on with what was returned.
  host::ldr::Initial_stack parse_stack() const {
    auto const &info = am.prog_info();
    auto r = host::ldr::parse_initial_stack(*am.stack_ds.bytes, info.stack_addr, info.sp);
    EXPECT_TRUE(r) << r.text;
    return r.stack;
  }

  // Uses the same filter as plan_load(): PT_LOAD with a nonzero memory size.
  std::vector<Elf64_Phdr> loads() const {
    std::vector<Elf64_Phdr> v;
    for (int i = 0; i < ldr_test::ehdr(image).e_phnum; ++i)
      if (ldr_test::phdr(image, i).p_type == PT_LOAD && ldr_test::phdr(image, i).p_memsz)
        v.push_back(ldr_test::phdr(image, i));
    return v;
  }

  // Declared before `dbg`, whose initializer takes the address of `am.log`.
  Fake_am am;
  Fake_dbg dbg{&am.log};
  Bytes image;
  ldr_test::Fake_ds image_ds;
};

TEST_F(Launch, CallsTheAppModelInThePlatformOrder) {
  launch();
  // The plan is worked out again from the same image, so the expected log follows however the
  // linker laid out the test image.
  auto plan = host::ldr::plan_load(host::ldr::parse(image).image);
  ASSERT_TRUE(plan);

  // Everything up to the first segment is fixed. The "dbg:" entry comes from the debug sink and
  // shows that the loading message follows the string pushes.
  std::vector<std::string> want = {"ds_size",          "local_attach",
                                   "alloc_app_stack",  "push_argv_strings",
                                   "push_env_strings", std::string("dbg:loading '") + kProgName + "'\n"};
  // Only a position-independent image needs one area reserved for all its segments before they are
  // attached.
  if (plan.pie) want.push_back("reserve:reserving program area");
  for (auto const &s : plan.segments) {
    // A directly mapped segment is attached straight from the image. The others first get a data
    // space, and the copy is left out when the segment has no file bytes, as with pure zero-filled
    // data.
    if (!s.map_direct) {
      want.push_back("alloc_ds");
      if (s.file_size) want.push_back("copy_ds");
    }
    want.push_back("attach:attaching ELF segment");
  }
  for (std::string s : {"local_detach", "attach:attaching stack segment", "reserve:attaching utcb area",
                        "reserve:attaching KIP segment", "push_initial_caps", "get_task_caps",
                        "kernel:create task", "kernel:create thread", "kernel:map 0x1000",
                        "kernel:map 0x2000", "kernel:start thread", "kernel:map 0x7000", "kernel:map 0x8000",
                        "kernel:map 0x5000", "kernel:map 0xa000", "kernel:map 0x9000", "map_initial_caps"})
    want.push_back(s);
  // One map per initial capability, at consecutive indices from First_free in steps of
  // L4_CAP_SIZE.
  for (std::size_t i = 0; i < kCaps.size(); ++i)
    want.push_back("kernel:map " + hex(Caps::First_free + i * L4_CAP_SIZE));
  want.push_back("kernel:start string 0");  // the program
  want.push_back("kernel:start string 1");  // its one argument
  for (std::size_t i = 0; i < kCaps.size(); ++i)
    want.push_back("kernel:start cap " + hex(Caps::First_free + i * L4_CAP_SIZE));
  // Comes last: the whole description must be in place before the thread may run.
  want.push_back("kernel:run_thread");
  EXPECT_EQ(am.log, want);
  // Zero means each local attach was paired with a detach.
  EXPECT_EQ(am.local_maps, 0);
}

TEST_F(Launch, SegmentsAppearInTheTaskAsInTheFile) {
  launch();
  auto const &info = am.prog_info();
  Elf64_Ehdr eh = ldr_test::ehdr(image);
  // Starts at the highest address so that the first segment replaces it.
  l4_addr_t low = ~0UL;
  for (auto const &ph : loads())
    low = std::min(low, ph.p_vaddr & ~0xfffUL);
  // A position-independent image is shifted so that its lowest page lands on `am.search_base`:
  // with `low` 0x1000, the base is `search_base - 0x1000`. A fixed image keeps its own addresses,
  // so the base is 0.
  l4_addr_t base = eh.e_type == ET_DYN ? am.search_base - low : 0;
  EXPECT_EQ(info.base, base);
  EXPECT_EQ(info.entry, eh.e_entry + base);

  ASSERT_FALSE(loads().empty());
  for (auto const &ph : loads()) {
    SCOPED_TRACE("segment at " + std::to_string(ph.p_vaddr));
    Bytes file(image.begin() + ph.p_offset, image.begin() + ph.p_offset + ph.p_filesz);
    EXPECT_EQ(am.read_task(ph.p_vaddr + base, ph.p_filesz), file);
    // The part of the segment beyond its file bytes must read as zero. When both sizes are equal
    // this is an empty comparison.
    Bytes zeros(ph.p_memsz - ph.p_filesz, 0);
    EXPECT_EQ(am.read_task(ph.p_vaddr + base + ph.p_filesz, zeros.size()), zeros);
    const ldr_test::Region *r = am.region_at(ph.p_vaddr + base);
    ASSERT_NE(r, nullptr);
    unsigned rights = 0;
    if (ph.p_flags & PF_R) rights |= L4_FPAGE_R;
    if (ph.p_flags & PF_W) rights |= L4_FPAGE_W;
    if (ph.p_flags & PF_X) rights |= L4_FPAGE_X;
    // The region flags can hold more than rights, so they are masked before the comparison.
    EXPECT_EQ(r->flags & Ldr::Region_rights, rights);
    // A writable segment is the task's own copy, never the image.
    if (ph.p_flags & PF_W) {
      EXPECT_NE(r->ds.id, image_ds.id);
    }
  }
}

TEST_F(Launch, InitialStackCarriesArgumentCapabilitiesAndAux) {
  // "EMPTY=" covers a variable without a value, next to an ordinary one.
  am.env = {"LANG=C", "EMPTY="};
  launch();
  auto const &info = am.prog_info();
  EXPECT_EQ(info.stack_size, host::ldr::kDefaultStackSize);
  EXPECT_EQ(info.stack_addr, host::ldr::kDefaultStackTop - host::ldr::kDefaultStackSize);
  // The stack pointer must be aligned to 8 bytes, since the words at it are read as 64-bit values.
  EXPECT_EQ(info.sp % 8, 0u);

  host::ldr::Initial_stack st = parse_stack();
  EXPECT_EQ(st.argv, std::vector<std::string>{kProgName});
  EXPECT_EQ(st.envp, am.env);
  EXPECT_EQ(st.aux.ldr_flags, 0x5u);
  EXPECT_EQ(st.aux.l4re_dbg, 0x3u);
  EXPECT_EQ(st.aux.kip_cap, L4_INVALID_CAP);
  EXPECT_EQ(st.binary, kProgName);

  // The list reads in the order the app model pushed it, and each name
  // carries the index at which map_initial_caps mapped its capability.
  EXPECT_EQ(am.push_start, Caps::First_free);
  EXPECT_EQ(am.map_start, Caps::First_free);
  // Both maps go from name to index, so equality proves that the list on the stack and the mapped
  // capabilities agree.
  EXPECT_EQ(am.pushed, am.mapped);
  ASSERT_EQ(st.caps.size(), kCaps.size());
  for (std::size_t i = 0; i < kCaps.size(); ++i) {
    // A name that fills all 16 bytes, such as "qvgate_irq_state", has no NUL, so its length is
    // bounded by the size of the field.
    std::string name(st.caps[i].name, strnlen(st.caps[i].name, sizeof st.caps[i].name));
    EXPECT_EQ(name, kCaps[i].name.substr(0, 16));
    EXPECT_EQ(st.caps[i].cap, Caps::First_free + i * L4_CAP_SIZE);
    EXPECT_EQ(st.caps[i].cap, am.mapped[name]);
  }
}

// Rebuilds the program, arguments, environment and capability list from the recorded kernel calls
// and compares them with the stack the task would read. The two are separate descriptions of the
// same start and must not drift apart.
TEST_F(Launch, KernelDescriptionMatchesTheStack) {
  am.env = {"A=1"};
  launch();
  host::ldr::Initial_stack st = parse_stack();
  std::vector<std::string> program, args, env;
  std::vector<l4re_env_cap_entry_t> caps;
  for (Kernel_call const &c : Fake_kernel::get().calls()) {
    // Operation numbers have meaning only within a protocol, so calls of other protocols are left
    // out before `op()` is looked at.
    if (c.proto != L4_PROTO_TASK) continue;
    EXPECT_EQ(c.dest, ldr_test::kTaskSlot);
    if (c.op() == L4HOST_TASK_OP_START_STRING) {
      switch (c.words[1]) {
        case L4HOST_START_PROGRAM:
          program.push_back(c.start_string());
          break;
        case L4HOST_START_ARG:
          args.push_back(c.start_string());
          break;
        case L4HOST_START_ENV:
          env.push_back(c.start_string());
          break;
        default:
          ADD_FAILURE() << "string kind " << c.words[1];
      }
    } else if (c.op() == L4HOST_TASK_OP_START_CAP) {
      // Cleared first because the entries are compared below as raw bytes, where leftover stack
      // contents would show up as a difference.
      l4re_env_cap_entry_t e{};
      e.cap = c.words[1];
      e.flags = c.words[2];
      // The name is copied as raw bytes starting at the fourth message word; its 16 bytes need not
      // end in a NUL.
      std::memcpy(e.name, &c.words[3], sizeof e.name);
      caps.push_back(e);
    }
  }
  // The program is the host executable that carries the task, while the application's own name
  // arrives as the first argument.
  EXPECT_EQ(program, std::vector<std::string>{"/host/l4re"});
  EXPECT_EQ(args, st.argv);
  EXPECT_EQ(env, st.envp);
  ASSERT_EQ(caps.size(), st.caps.size());
  for (std::size_t i = 0; i < caps.size(); ++i)
    EXPECT_EQ(std::memcmp(&caps[i], &st.caps[i], sizeof caps[i]), 0) << "entry " << i;
}

// Walks the recorded kernel calls once, collecting which source capability went to which index,
// and checks on the way that objects land in the expected slots and that running the thread is the
// final call.
TEST_F(Launch, StandardCapabilitiesGoToTheirIndices) {
  launch();
  auto const &info = am.prog_info();
  EXPECT_EQ(info.parent, ldr_test::kParentGate);
  EXPECT_EQ(info.rm, ldr_test::kTaskRm);

  std::map<l4_cap_idx_t, l4_cap_idx_t> std_maps;  // index in the task -> source
  std::map<l4_cap_idx_t, l4_umword_t> ctrl;
  bool created_task = false, created_thread = false, thread_bound = false, ran = false;
  for (Kernel_call const &c : Fake_kernel::get().calls()) {
    // Tested at the top of each round, before `ran` can be set, so the scheduler call itself
    // passes and any call after it fails.
    EXPECT_FALSE(ran) << "a kernel call after the thread ran: " << ldr_test::describe(c);
    if (c.proto == L4_PROTO_FACTORY) {
      EXPECT_EQ(c.dest, info.factory);
      // The low bits of the window are not part of the index, so they are masked off before the
      // comparison with the slot.
      l4_cap_idx_t into = c.rcv_window & L4_CAP_MASK;
      if (c.op() == l4_umword_t(L4_PROTO_TASK)) created_task = into == ldr_test::kTaskSlot;
      if (c.op() == l4_umword_t(L4_PROTO_THREAD)) created_thread = into == ldr_test::kThreadSlot;
    } else if (c.proto == L4_PROTO_TASK && c.op() == L4_TASK_OP_MAP) {
      EXPECT_EQ(c.dest, ldr_test::kTaskSlot);
      EXPECT_EQ(c.words[3], L4_BASE_TASK_CAP);
      l4_cap_idx_t at = c.words[1] & L4_CAP_MASK;
      std_maps[at] = c.words[2] & L4_CAP_MASK;
      // The bits below the index are kept apart, because the rights checked at the end of the test
      // travel in them.
      ctrl[at] = c.words[1] & ~L4_CAP_MASK;
    } else if (c.proto == L4_PROTO_TASK && c.op() == L4HOST_TASK_OP_START_THREAD) {
      // The thread arrives by its own operation and not by a map, which is why `want` below has no
      // entry for it.
      thread_bound = (c.words[2] & L4_CAP_MASK) == ldr_test::kThreadSlot;
    } else if (c.proto == L4_PROTO_SCHEDULER) {
      EXPECT_EQ(c.dest, info.scheduler);
      EXPECT_EQ(c.words[3], Ldr::Remote_app_std_prios::Default_thread_prio);
      EXPECT_EQ(c.words[6] & L4_CAP_MASK, ldr_test::kThreadSlot);
      ran = true;
    }
  }
  EXPECT_TRUE(created_task);
  EXPECT_TRUE(created_thread);
  EXPECT_TRUE(thread_bound);
  EXPECT_TRUE(ran);
  std::map<l4_cap_idx_t, l4_cap_idx_t> want = {{Caps::Task_cap, ldr_test::kTaskSlot},
                                               {Caps::Factory_cap, info.factory},
                                               {Caps::Scheduler_cap, info.scheduler},
                                               {Caps::Parent_cap, ldr_test::kParentGate},
                                               {Caps::Log_cap, info.log},
                                               {Caps::Rm_cap, ldr_test::kTaskRm},
                                               {Caps::Mem_alloc_cap, info.mem_alloc}};
  for (std::size_t i = 0; i < kCaps.size(); ++i)
    want[Caps::First_free + i * L4_CAP_SIZE] = kCaps[i].src;
  // Comparing whole maps also catches a capability mapped to an index where none belongs.
  EXPECT_EQ(std_maps, want);
  // The entry's flags travel in the map item's object-rights bits.
  EXPECT_EQ(ctrl[Caps::First_free], L4_ITEM_MAP | 0xe0);
  // The third entry, "rom", has flags 0, so only the map marker is left; the first has 0xe0.
  EXPECT_EQ(ctrl[Caps::First_free + 2 * L4_CAP_SIZE], L4_ITEM_MAP);
}

TEST_F(Launch, RegionsOfStackUtcbAndKip) {
  launch();
  auto const &info = am.prog_info();
  // Looks a region up by its label and returns a pointer into `am.regions`, or null if there is
  // none, which the callers assert on first.
  auto find = [&](std::string const &what) -> const ldr_test::Region * {
    for (auto const &r : am.regions)
      if (r.what == what) return &r;
    return nullptr;
  };
  const ldr_test::Region *stack = find("attaching stack segment");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->addr, info.stack_addr);
  EXPECT_EQ(stack->size, info.stack_size);
  // The attached region must be the very data space the strings were pushed into, not another of
  // the same size.
  EXPECT_EQ(stack->ds.id, am.stack_ds.id);
  EXPECT_EQ(stack->flags, Ldr::Region_r | Ldr::Region_w);
  const ldr_test::Region *utcb = find("attaching utcb area");
  ASSERT_NE(utcb, nullptr);
  EXPECT_EQ(utcb->addr, 0xb3000000u);
  EXPECT_EQ(utcb->size, 0x1000u);
  const ldr_test::Region *kip = find("attaching KIP segment");
  ASSERT_NE(kip, nullptr);
  // The image sets no KIP address of its own, so the default applies.
  EXPECT_EQ(kip->addr, L4_KIP_ADDR);
  EXPECT_EQ(kip->size, 0x1000u);
}

// Replaces the image's 80-byte aux segment by elements 2, 3 and 4.
void set_program_aux(Bytes &img, std::uint64_t stack_size, std::uint64_t stack_addr, std::uint64_t kip) {
  // The assertions here end only this helper, not the calling test; they are recorded as failures
  // there.
  int i = ldr_test::find_phdr(img, host::ldr::kPtL4Aux);
  ASSERT_GE(i, 0);
  Elf64_Phdr ph = ldr_test::phdr(img, i);
  ASSERT_EQ(ph.p_filesz, 80u);
  // Lengths 24, 24 and 32 add up to exactly 80, so the walk ends at the segment's end without an
  // end element. The last element is 8 bytes longer than it needs to be, and its final 0 is
  // filler, which the reader accepts.
  std::uint64_t w[10] = {2, 24, stack_size, 3, 24, stack_addr, 4, 32, kip, 0};
  std::memcpy(img.data() + ph.p_offset, w, sizeof w);
}

TEST_F(Launch, ProgramAuxElementsPlaceStackAndKip) {
  // All three values differ from the defaults, so none of the checks below can pass by accident.
  set_program_aux(image, 0x20000, 0x70000000, 0xb8000000);
  launch();
  auto const &info = am.prog_info();
  EXPECT_EQ(info.stack_size, 0x20000u);
  EXPECT_EQ(info.stack_addr, 0x70000000u);
  EXPECT_EQ(info.kip, 0xb8000000u);
  EXPECT_EQ(am.stack_ds.bytes->size(), 0x20000u);
  EXPECT_EQ(am.stack().target_addr(), 0x70000000u);
  EXPECT_GE(info.sp, 0x70000000u);
  // 0x70000000 plus the size 0x20000 gives this upper bound.
  EXPECT_LT(info.sp, 0x70020000u);
  bool kip_reserved = false;
  for (auto const &r : am.regions)
    kip_reserved |= r.reserved && r.addr == 0xb8000000u;
  EXPECT_TRUE(kip_reserved);
}

// `damage` changes a fresh copy of the test image in place, and `text` is the exact message the
// launch must end with.
struct Image_fault {
  const char *name;
  std::function<void(Bytes &)> damage;
  const char *text;
};

class Refused : public Launch, public ::testing::WithParamInterface<Image_fault> {};

// An image fault must be found before the launch has any effect on the task: no kernel call, no
// stack and no region. That leaves nothing to undo except the local view of the image, which
// expect_refusal() checks.
TEST_P(Refused, BeforeAnythingIsAllocated) {
  GetParam().damage(image);
  expect_refusal(-L4_EINVAL, GetParam().text);
  EXPECT_TRUE(Fake_kernel::get().calls().empty());
  EXPECT_FALSE(kernel_saw("alloc_app_stack"));
  EXPECT_TRUE(am.regions.empty());
}

int first_load(const Bytes &b) {
  return ldr_test::find_phdr(b, PT_LOAD);
}

// Each entry breaks one rule and leaves the checks that run earlier satisfied, since the first
// failing check decides the message. When a check is moved, the expected texts here may change.
const Image_fault kImageFaults[] = {
    {"garbage", [](Bytes &b) { b.assign(4096, 0x5a); }, "not an ELF binary"},
    {"empty", [](Bytes &b) { b.clear(); }, "not an ELF binary"},
    {"elf32",
     [](Bytes &b) {
       Bytes h(sizeof(Elf32_Ehdr), 0);
       // Keeps the 16 ident bytes plus type and machine, so the file passes as ELF for this
       // machine and only its class is wrong. At 52 bytes it is also too short for a 64-bit
       // header, which shows that the class is checked first.
       std::memcpy(h.data(), b.data(), EI_NIDENT + 4);  // ident, type and machine
       h[EI_CLASS] = ELFCLASS32;
       b = h;
     },
     "not an 64 bit ELF binary"},
    {"truncated_phdr_table",
     [](Bytes &b) {
       // One byte less than the end of the table, the smallest cut that must be refused.
       b.resize(ldr_test::ehdr(b).e_phoff + ldr_test::ehdr(b).e_phnum * sizeof(Elf64_Phdr) - 1);
     },
     "program headers beyond the image"},
    {"segment_beyond_image",
     [](Bytes &b) {
       Elf64_Phdr p = ldr_test::phdr(b, first_load(b));
       // Two bytes starting at the last one, so the range ends just one byte past the image.
       p.p_offset = b.size() - 1;
       p.p_filesz = 2;
       ldr_test::set_phdr(b, first_load(b), p);
     },
     "segment beyond the image"},
    {"filesz_above_memsz",
     [](Bytes &b) {
       Elf64_Phdr p = ldr_test::phdr(b, first_load(b));
       p.p_memsz = p.p_filesz - 1;
       ldr_test::set_phdr(b, first_load(b), p);
     },
     "segment file size above its memory size"},
    {"segment_wraps",
     [](Bytes &b) {
       Elf64_Phdr p = ldr_test::phdr(b, first_load(b));
       // Leaves 16 bytes below the top of the address space, so a segment with a larger memory
       // size would wrap.
       p.p_vaddr = ~0UL - 0x10;
       ldr_test::set_phdr(b, first_load(b), p);
     },
     "segment beyond the address space"},
    {"no_load",
     [](Bytes &b) {
       for (int i = 0; i < ldr_test::ehdr(b).e_phnum; ++i) {
         Elf64_Phdr p = ldr_test::phdr(b, i);
         // The headers stay in the table with their ranges, so parse() still accepts the image and
         // the refusal comes from plan_load().
         if (p.p_type == PT_LOAD) p.p_type = PT_NULL;
         ldr_test::set_phdr(b, i, p);
       }
     },
     "no loadable segment"},
    {"entry_outside",
     [](Bytes &b) {
       Elf64_Ehdr h = ldr_test::ehdr(b);
       h.e_entry = 0x7fff00000000;
       ldr_test::set_ehdr(b, h);
     },
     "entry point outside the executable segments"},
    {"overlapping",
     [](Bytes &b) {
       int first = first_load(b);
       for (int i = first + 1; i < ldr_test::ehdr(b).e_phnum; ++i) {
         Elf64_Phdr p = ldr_test::phdr(b, i);
         // Executable segments are left alone: moving one could take the entry point out of it,
         // and plan_load() checks the entry before overlaps, so the message would be a different
         // one.
         if (p.p_type != PT_LOAD || (p.p_flags & PF_X)) continue;
         p.p_vaddr = ldr_test::phdr(b, first).p_vaddr;
         ldr_test::set_phdr(b, i, p);
         return;
       }
     },
     "overlapping segments"},
    {"malformed_aux",
     [](Bytes &b) {
       Elf64_Phdr p = ldr_test::phdr(b, ldr_test::find_phdr(b, host::ldr::kPtL4Aux));
       std::uint64_t len = 8;
       // Overwrites the length of the first element, at offset 8 after its type, with 8. That is
       // less than the 16-byte head, so the walk reports it as malformed.
       std::memcpy(b.data() + p.p_offset + 8, &len, sizeof len);
     },
     "malformed PT_L4_AUX segment"},
    {"stack_over_kip", [](Bytes &b) { set_program_aux(b, 0x2000, 0xb0000000 - 0x1000, 0xb0000000); },
     "stack over the KIP page"},
    {"stack_too_large", [](Bytes &b) { set_program_aux(b, host::ldr::kMaxStackSize + 1, 0, 0xb0000000); },
     "stack size too large"},
    {"stack_unaligned", [](Bytes &b) { set_program_aux(b, 0x2000, 0x70000010, 0xb0000000); },
     "stack address not page aligned"},
    {"kip_unaligned", [](Bytes &b) { set_program_aux(b, 0, 0, 0xb0000800); }, "KIP address not page aligned"},
};

INSTANTIATE_TEST_SUITE_P(Images, Refused, ::testing::ValuesIn(kImageFaults),
                         [](auto const &info) { return std::string(info.param.name); });

// A failing callback or kernel call ends the launch with its own error,
// leaves no mapping of the image behind and never starts the task.
struct Failing {
  const char *step;  // log line of the failing callback or kernel call
  const char *text;  // text of the error that the launch ends with
};

class Failing_step : public Launch, public ::testing::WithParamInterface<Failing> {};

// Makes one step fail and checks that its error comes out unchanged and that nothing but the
// release of the image follows. The log is the evidence: its last entry must be the failing step
// itself.
TEST_P(Failing_step, StopsTheLaunchBeforeTheTaskRuns) {
  am.fail_at = GetParam().step;
  expect_refusal(-L4_ENOMEM, GetParam().text);
  // Only the release of the image may follow the failure.
  std::vector<std::string> log = am.log;
  // The release entry is dropped so that the failing step is last. It is kept when the release is
  // itself the step under test.
  if (!log.empty() && log.back() == "local_detach" && am.fail_at != "local_detach") log.pop_back();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), GetParam().step) << "the launch went on after the failure";
  // Running the thread may show up in the log only when it is the step that fails.
  EXPECT_EQ(am.fail_at == "kernel:run_thread", kernel_saw("kernel:run_thread"));
}

// Failing callbacks are expected to report their own log line as text, while failing kernel calls
// report the loader's description of the call. A step that occurs several times, such as
// "alloc_ds", fails at its first occurrence.
const Failing kFailing[] = {
    {"local_attach", "local_attach"},
    {"alloc_app_stack", "alloc_app_stack"},
    {"push_argv_strings", "push_argv_strings"},
    {"alloc_ds", "alloc_ds"},
    {"attach:attaching ELF segment", "attach:attaching ELF segment"},
    {"attach:attaching stack segment", "attach:attaching stack segment"},
    {"reserve:attaching utcb area", "reserve:attaching utcb area"},
    {"reserve:attaching KIP segment", "reserve:attaching KIP segment"},
    {"push_initial_caps", "push_initial_caps"},
    {"get_task_caps", "get_task_caps"},
    {"kernel:create task", "create task"},
    {"kernel:create thread", "create thread"},
    {"kernel:map 0x1000", "map task capability"},
    {"kernel:start thread", "map thread capability"},
    {"kernel:map 0x9000", "map memory-allocator capability"},
    {"map_initial_caps", "map_initial_caps"},
    {"kernel:start string 0", "describe program"},
    {"kernel:start string 1", "describe argument"},
    {"kernel:start cap 0x10000", "describe initial capability"},
    {"kernel:run_thread", "run thread"},
};

INSTANTIATE_TEST_SUITE_P(Steps, Failing_step, ::testing::ValuesIn(kFailing), [](auto const &info) {
  // Test names may hold only letters, digits and underscores, so "kernel:map 0x1000" becomes
  // "kernel_map_0x1000". Steps must stay distinct after this change, as names have to be unique.
  std::string n = info.param.step;
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(Launch, WithoutAHostProgramTheTaskDoesNotStart) {
  am.prog_info().host_program = nullptr;
  // The program can come from the app model or from the environment, so both are cleared to reach
  // the refusal.
  unsetenv(Ldr::Host_program_env);
  expect_refusal(-L4_ENOENT, "no host program for the task");
  EXPECT_FALSE(kernel_saw("kernel:run_thread"));
  EXPECT_FALSE(kernel_saw("kernel:start string 0"));

  setenv(Ldr::Host_program_env, "/from/env", 1);
  // A fresh model, so nothing from the refused launch carries over; its host program is cleared as
  // well, which leaves the environment as the source.
  Fake_am again;
  std::memcpy(again.prog_name, kProgName, sizeof kProgName);
  again.prog_info().host_program = nullptr;
  // Cleared so that the search below sees only the calls of the second launch.
  Fake_kernel::get().reset();
  Ldr::Elf_loader<Fake_am, Fake_dbg>().launch(&again, again.make_ds(image), Fake_dbg{&again.log});
  // The variable belongs to the whole process and would otherwise leak into later tests.
  unsetenv(Ldr::Host_program_env);
  bool described = false;
  for (auto const &c : Fake_kernel::get().calls())
    if (c.op() == L4HOST_TASK_OP_START_STRING && c.words[1] == L4HOST_START_PROGRAM)
      described = c.start_string() == "/from/env";
  EXPECT_TRUE(described);
}

TEST_F(Launch, StringsThatDoNotFitOverflowTheStack) {
  set_program_aux(image, 0x1000, 0, 0xb0000000);
  // 5000 characters cannot fit into the 0x1000 (4096) byte stack set above.
  am.env = {std::string(5000, 'x')};
  expect_refusal(-L4_ENOMEM, "initial stack overflow");
  // The overflow must show while the stack is being filled, before the kernel is asked for a task.
  EXPECT_TRUE(Fake_kernel::get().calls().empty());
}

TEST_F(Launch, ArgumentOutsideTheStackIsRefused) {
  am.argv_outside_stack = true;
  expect_refusal(-L4_EINVAL, "string pointer outside the initial stack");
  // The bad pointer must be found before any kernel object is made.
  EXPECT_TRUE(Fake_kernel::get().calls().empty());
}

TEST_F(Launch, MissingStandardCapabilityIsRefused) {
  // The refusal is the loader's own -L4_EINVAL; the fake kernel would have answered 0. The other
  // capabilities may already be mapped by then, so the test rules out only that the thread runs.
  am.prog_info().log = L4_INVALID_CAP;
  expect_refusal(-L4_EINVAL, "map log capability");
  EXPECT_FALSE(kernel_saw("kernel:run_thread"));
}

}  // namespace

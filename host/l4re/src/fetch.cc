/*
 * Turns a split program name into a sealed image file. The namespace capability comes from the
 * task's environment and is asked for the name; the dataspace it delivers is sized, attached,
 * copied and detached again. Each step needs the one before it, and the first failure is reported
 * here and returned as an exit code without a descriptor.
 */
#include "fetch.h"

#include <span>

#include <host_l4re/exit_codes.h>
#include <l4/re/dataspace>
#include <l4/re/env>
#include <l4/re/namespace>
#include <l4/re/rm>
#include <l4/re/util/unique_cap>

#include "report.h"

namespace host::l4re {

namespace {

// The image attached read-only into the own region map until the end of
// the scope.
class Attached_image {
 public:
  // Search_addr lets the region map choose the address. On failure addr_ stays 0, which makes
  // bytes() empty and leaves the destructor nothing to detach.
  Attached_image(L4::Cap<L4Re::Dataspace> ds, unsigned long size) noexcept : size_(size) {
    l4_addr_t a = 0;
    err_ = L4Re::Env::env()->rm()->attach(&a, size, L4Re::Rm::F::Search_addr | L4Re::Rm::F::R, ds, 0);
    if (err_ >= 0) addr_ = a;
  }
  Attached_image(const Attached_image &) = delete;
  Attached_image &operator=(const Attached_image &) = delete;
  ~Attached_image() {
    if (addr_) (void)L4Re::Env::env()->rm()->detach(addr_);
  }

  long err() const noexcept { return err_; }
  // The span points into the attached region, so it must not outlive this object.
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t *>(addr_), addr_ ? size_ : 0};
  }

 private:
  unsigned long size_;
  l4_addr_t addr_ = 0;
  long err_ = 0;
};

}  // namespace

Fetched fetch_program(const std::string &full, const Program_name &name) {
  Fetched out;
  const char *prog = full.c_str();
  // `out` is captured by reference and holds a move-only descriptor, so it has to be moved out
  // explicitly.
  auto fail = [&out](int code) -> Fetched {
    out.exit_code = code;
    out.fd.reset();
    return std::move(out);
  };

  // The name parts are views without a terminating NUL, hence the explicit lengths here and in the
  // reports.
  auto ns = L4Re::Env::env()->get_cap<L4Re::Namespace>(name.ns.data(), name.ns.size());
  if (!ns.is_valid()) {
    report("'%s': no initial capability '%.*s' to look the program up in", prog, int(name.ns.size()),
           name.ns.data());
    return fail(kExitNoNamespace);
  }
  auto ds = L4Re::Util::make_unique_cap<L4Re::Dataspace>();
  if (!ds.is_valid()) {
    report("'%s': no free capability slot for the image", prog);
    return fail(kExitUnreadable);
  }
  long r = ns->query(name.name.data(), name.name.size(), ds.get());
  if (r == -L4_ENOENT) {
    report("'%s': no such program in '%.*s'", prog, int(name.ns.size()), name.ns.data());
    return fail(kExitNotFound);
  }
  if (r < 0) {
    report("'%s': the query failed (error %ld)", prog, r);
    return fail(kExitQueryFailed);
  }

  long size = ds->size();
  if (size < 0) {
    report("'%s': cannot read the image size (error %ld)", prog, size);
    return fail(kExitUnreadable);
  }
  // Negative sizes are handled first: cast to unsigned, an error of -2 would look like a huge
  // image.
  if (std::uint64_t(size) > kMaxImageSize) {
    report("'%s': image of %ld bytes is larger than %llu bytes", prog, size,
           static_cast<unsigned long long>(kMaxImageSize));
    return fail(kExitUnreadable);
  }

  Image_file file;
  // An empty dataspace is not attached; it becomes an empty file, which check_image_file() later
  // refuses as no ELF binary.
  if (size == 0) {
    file = make_image_file(full, {});
  } else {
    Attached_image img(ds.get(), static_cast<unsigned long>(size));
    if (img.err() < 0) {
      report("'%s': cannot attach the image (error %ld)", prog, img.err());
      return fail(kExitUnreadable);
    }
    // The bytes are copied before `img` detaches at the end of this block.
    file = make_image_file(full, img.bytes());
  }
  if (!file.fd.valid()) {
    report("'%s': cannot keep the image in memory (errno %d)", prog, file.err);
    return fail(kExitExecFailed);
  }
  out.fd = std::move(file.fd);
  return out;
}

}  // namespace host::l4re

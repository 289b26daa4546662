// The object store of a TA over the storage client library's file
// functions (sst_backend.cc); utee::backend() is one of these.
#pragma once

#include <memory>

#include <utee_backend.h>

namespace gp {

// A store over the calling TA's secure storage, in the directory of the
// TA's UUID (zor_uuid).
[[nodiscard]] std::unique_ptr<utee::Backend> make_sst_backend();

}  // namespace gp

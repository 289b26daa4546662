// The TA launch: from a TA UUID to a running task.
//
// The loader loads the platform runtime "rom/l4re" into a new task whose
// only argument is "ta_ns/<key>"; the runtime asks the image name space for
// the image and runs it. The loader itself reads only the image's
// configuration record.
#pragma once

#include <pthread.h>

#include <l4/re/dataspace>

#include <tee_uuid.h>

#include "app_task.h"

namespace ZorLoader {

// A program-wide pthread mutex (default attributes).
class Lock {
 public:
  Lock() noexcept { pthread_mutex_init(&m_, nullptr); }
  ~Lock() { pthread_mutex_destroy(&m_); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;
  void lock() noexcept { pthread_mutex_lock(&m_); }
  void unlock() noexcept { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};

// Held for the whole of one launch: launches never overlap.
extern Lock Launch_app_mutex;

// How long a launch waits for an older instance of the same UUID to give
// its storage registrations back.
inline constexpr unsigned kStorageReleaseWaitMs = 1500;

// The started TA's record with one reference for the caller, or null (the
// reason is logged). Never throws.
App_task *launch(const TEE_UUID &uuid);

// The inner launch over the runtime and the image (the caller keeps its
// references; the image must be the capability open_ta_image returned).
App_task *launch(const TEE_UUID &uuid, L4::Cap<L4Re::Dataspace> runtime, L4::Cap<L4Re::Dataspace> image);

// The six configuration lines at level 2.
void print_ta_config(const zor::Ta_config &cfg);

}  // namespace ZorLoader

// The storage server's start-up, callable from any program that is to be
// the storage server (its own main, or a test's task).
#pragma once

namespace sst {

// Reads the boot parameters, starts the "sst_key" and "sst_inf" threads,
// registers "sst_register" on the calling thread, reports to the REE agent
// and serves for ever.
[[noreturn]] void qvsst_main();

}  // namespace sst

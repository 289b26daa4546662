// Reporting the end of the task.
#pragma once

namespace host_runtime {

// exit() handler of a task the kernel started.
void exit_handler(int status, void *) noexcept;

}  // namespace host_runtime

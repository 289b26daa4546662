// Handing the task over to its program: what "rom/l4re" held in the task
// is given back, then the image file is executed in the same process, so
// the program's own start-up greets the kernel on the same connection and
// finds the task's boot information (initial capabilities, standard
// capabilities) as the start description gave it.
#pragma once

namespace host::l4re {

// Detaches every region of the own region map and unmaps every capability
// slot from the first free one on (what this program's capability
// allocator may have handed out), leaving the task as it was started.
void give_back_task_state() noexcept;

// Makes the kernel connection (L4HOST_FD) survive the exec. False when
// the process has none.
[[nodiscard]] bool keep_kernel_connection() noexcept;

// Executes the image file `fd` with `argv` and this process's environment.
// Returns only on failure, with errno.
[[nodiscard]] int exec_image(int fd, char *const argv[]) noexcept;

}  // namespace host::l4re

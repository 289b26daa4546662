// The boot information a task received from the kernel at start-up.
//
// A program started by the kernel gets its arguments from exec as usual;
// the kernel sends the same arguments in the boot information, which is
// what a program executed later in the same task (by the "rom/l4re"
// program) reads here.
#pragma once

extern "C" {
// The boot information's argument vector (nullptr-terminated; *argc set
// when argc is not null). Empty when the process was not started by the
// kernel.
char **host_boot_args(int *argc) noexcept;
// The boot information's environment strings (nullptr-terminated).
char **host_boot_env(void) noexcept;
}

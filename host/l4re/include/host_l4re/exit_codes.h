// Exit values of the runtime program "rom/l4re" when it cannot start the
// program it was given. They reach the task's parent in full (parent
// protocol, signal 0), so a parent can tell why a task never ran its
// program. Once the program runs, the exit value is the program's own.
#pragma once

namespace host::l4re {

enum Exit_code : int {
  kExitUsage = 0x4c3401,        // no program name, or not started as a task
  kExitBadName = 0x4c3402,      // the name has no "<namespace>/<name>" form
  kExitNoNamespace = 0x4c3403,  // the namespace is no initial capability
  kExitNotFound = 0x4c3404,     // the namespace does not know the name
  kExitQueryFailed = 0x4c3405,  // the namespace query failed otherwise
  kExitUnreadable = 0x4c3406,   // the image could not be read (size, attach)
  kExitNotElf = 0x4c3407,       // "not an ELF binary"
  kExitNot64Bit = 0x4c3408,     // "not an 64 bit ELF binary"
  kExitBadImage = 0x4c3409,     // headers or segments outside the image
  kExitExecFailed = 0x4c340a,   // the checked image could not be executed
};

}  // namespace host::l4re

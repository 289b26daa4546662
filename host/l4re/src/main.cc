// "rom/l4re": the first program of every task the program loader starts.
//
//   l4re <program name> [arguments...]
//
// The program name is "<namespace>/<name>" ("rom/<image>" for servers,
// "ta_ns/<32 hex digits>" for trusted applications): the namespace is an
// initial capability of the task, asked for the name; the dataspace it
// answers with is the program image. The image is copied into a sealed
// in-memory file, checked as an executable of this machine and executed in
// this process with argv[0] = the program name and the further arguments
// behind it. On failure a line says why and the task ends with an exit
// value of <host_l4re/exit_codes.h>, which the runtime reports to the
// parent.
#include <string>
#include <vector>

#include <host_l4re/exit_codes.h>
#include <l4/re/env>

#include "exec.h"
#include "fetch.h"
#include "image_file.h"
#include "program_name.h"
#include "report.h"

using namespace host::l4re;

int main(int argc, char **argv) {
  if (argc < 2) {
    report("usage: l4re <program name> [arguments...]");
    return kExitUsage;
  }
  const std::string full = argv[1];
  if (!keep_kernel_connection()) {
    report("'%s': not started as a task (no kernel connection)", full.c_str());
    return kExitUsage;
  }
  Name_result name = split_program_name(full);
  if (!name) {
    report("'%s': %s", full.c_str(), name.error);
    return kExitBadName;
  }

  Fetched image = fetch_program(full, name.value);
  if (image.exit_code) return image.exit_code;
  Image_check check = check_image_file(image.fd.get());
  if (check.exit_code) {
    report("'%s': %s", full.c_str(), check.text);
    return check.exit_code;
  }

  std::vector<char *> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  give_back_task_state();
  int err = exec_image(image.fd.get(), args.data());
  report("'%s': cannot execute the image (errno %d)", full.c_str(), err);
  return kExitExecFailed;
}

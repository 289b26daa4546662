// The child processes of a process as /proc shows them: for tests that look
// for the host process of a task.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace host::system_test {

struct Child_process {
  pid_t pid = -1;
  std::string comm;  // the kernel's name of its program
  char state = 0;    // 'Z': ended and not yet waited for
};

// The processes whose parent is `parent` now.
inline std::vector<Child_process> child_processes(pid_t parent) {
  std::vector<Child_process> out;
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name may itself hold spaces and parentheses: it ends at the last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = -1;
    rest >> state >> ppid;
    if (ppid == parent)
      out.push_back(
          Child_process{static_cast<pid_t>(std::stol(id)), line.substr(open + 1, close - open - 1), state});
  }
  return out;
}

}  // namespace host::system_test

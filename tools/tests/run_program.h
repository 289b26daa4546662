// Runs a program with a watchdog and collects its output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tools_test {

struct Run_result {
  int exit_code = -1;  // -1: killed by a signal or not started
  bool timed_out = false;
  std::string out, err;
};

Run_result run_program(const std::vector<std::string> &argv,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tools_test

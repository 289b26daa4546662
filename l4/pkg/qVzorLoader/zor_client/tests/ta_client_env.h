// What the TA-to-TA client tests share with their environment.
#pragma once

#include <atomic>

#include "fake_loader.h"

namespace zor_test {

// What zor::on_control_thread answers.
extern std::atomic<bool> g_on_control_thread;
extern Fake_loader *g_loader;

}  // namespace zor_test

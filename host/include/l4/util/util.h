// Small utilities of the runtime: sleeping on the kernel's clock.
#pragma once

#include <l4/sys/thread.h>

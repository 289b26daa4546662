// The library's failure lines on standard output. Most begin with the
// function's name and the source line in brackets (QVSYS_PRINT); a few
// short ones are printed as they are.
#pragma once

#include <cstdio>

#define QVSYS_PRINT(fmt, ...) std::printf("[%s][%d]" fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

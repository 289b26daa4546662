// Error lines of the storage server: level 5, with the source file's name
// and the function.
#pragma once

#include <qv_pf_log.h>

#define SST_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SST_ERR_IN(source, function, fmt, ...) \
  QV_PF_LOG_ERR_AT(source, function, fmt __VA_OPT__(, ) __VA_ARGS__)

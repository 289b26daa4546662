// Error lines of the mapping server: level 5 with the source name, line,
// function and an empty prefix in front of the message.
#pragma once

#include <qv_pf_log.h>

#define QVMAP_ERR(fmt, ...) QV_PF_LOG_ERR_AT("main", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

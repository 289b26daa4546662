// Log lines of the framework: errors (level 5) with the source's name, the
// line, the function and an empty prefix; detail lines (level 2) as they are.
#pragma once

#include <qv_pf_log.h>

#define DRV_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DRV_DETAIL(fmt, ...) qv_pf_log_msg(QV_LOG_DETAIL, fmt __VA_OPT__(, ) __VA_ARGS__)

// Log lines of the TA runtime. Error lines (level 5) carry the source's
// name, the line, the function and an empty prefix in front of the text.
// qv_pf_log_msg takes no lock and allocates nothing, so the crash handler
// uses it too.
#pragma once

#include <qv_pf_log.h>

#define TA_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Error lines (level 5) of the agent code on both sides: source name, line,
// function and an empty prefix in front of the message.
#pragma once

#include <qv_pf_log.h>

#define ZOR_ERR(source, fmt, ...) \
  qv_pf_log_msg(QV_LOG_ERROR, "[%s:%d/%s]<err>%s" fmt, source, __LINE__, __func__, "" __VA_OPT__(, ) __VA_ARGS__)

// Error lines of the mapping server: level 5 with the source name, line,
// function and an empty prefix in front of the message.
#pragma once

#include <qv_pf_log.h>

#define QVMAP_ERR(fmt, ...) \
  qv_pf_log_msg(QV_LOG_ERROR, "[%s:%d/%s]<err>%s" fmt, "main", __LINE__, __func__, "" __VA_OPT__(, ) __VA_ARGS__)

// Log lines of the security manager: errors (level 5) name their source
// file's base name and their function; progress (3) and detail (2) lines
// are plain formats.
#pragma once

#include <qv_pf_log.h>

#define SEC_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SEC_ERR_IN(source, function, fmt, ...) \
  QV_PF_LOG_ERR_AT(source, function, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SEC_PROGRESS(fmt, ...) qv_pf_log_msg(QV_LOG_PROGRESS, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SEC_DETAIL(fmt, ...) qv_pf_log_msg(QV_LOG_DETAIL, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SEC_WARN(fmt, ...) qv_pf_log_msg(QV_LOG_WARN, fmt __VA_OPT__(, ) __VA_ARGS__)

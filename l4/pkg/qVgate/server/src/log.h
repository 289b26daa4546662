// Log lines of the gateway. Error lines (level 5) carry the source file's
// base name, the line, the function and a prefix in front of the message.
#pragma once

#include <qv_pf_log.h>

#define QVGATE_ERR(src, fmt, ...) QV_PF_LOG_ERR_AT(src, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVGATE_PROGRESS(fmt, ...) qv_pf_log_msg(QV_LOG_PROGRESS, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVGATE_DETAIL(fmt, ...) qv_pf_log_msg(QV_LOG_DETAIL, fmt __VA_OPT__(, ) __VA_ARGS__)
#define QVGATE_WARN(fmt, ...) qv_pf_log_msg(QV_LOG_WARN, fmt __VA_OPT__(, ) __VA_ARGS__)

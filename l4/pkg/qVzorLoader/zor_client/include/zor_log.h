// Error lines (level 5) of the agent code on both sides: source name, line,
// function and an empty prefix in front of the message.
#pragma once

#include <qv_pf_log.h>

#define ZOR_ERR(source, fmt, ...) QV_PF_LOG_ERR_AT(source, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

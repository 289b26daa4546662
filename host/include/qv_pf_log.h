// libqVlog: the log call of every task.
//
//   qv_pf_log_msg(level, format, ...)
//
// writes one line to standard error, prefixed with the task's tag, and hands
// the same line to the machine's log capture. Error lines (level 5) use a
// format that begins "[%s:%d/%s]<err>%s" followed by the source file's base
// name, the line, the function name and a prefix text, then the message's own
// arguments; levels 2 to 4 take a plain printf format.
//
// Lines below the level threshold are dropped. The threshold starts at the
// value of the environment variable QV_LOG_LEVEL (0 when unset: everything
// is written) and can be changed at run time.
//
// Every call writes its line with a single write(), so lines of concurrent
// threads never interleave. The call takes no lock and allocates nothing;
// it may be used from a signal handler of the task's own making.
#pragma once

#include <cstdarg>

extern "C" {

enum {
  QV_LOG_DETAIL = 2,
  QV_LOG_PROGRESS = 3,
  QV_LOG_WARN = 4,
  QV_LOG_ERROR = 5,
  QV_LOG_LINE_MAX = 1024,  // longer lines are cut and end in "..."
};

// Returns the number of characters of the line written (0 when the line was
// below the threshold).
int qv_pf_log_msg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int qv_pf_log_vmsg(int level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// The tag in front of every line (at most 31 characters are kept). The
// default is the program's name.
void qv_pf_log_set_tag(const char *tag);
const char *qv_pf_log_tag(void);

// Sets the threshold; returns the previous one.
int qv_pf_log_set_level(int level);
int qv_pf_log_level(void);

}  // extern "C"

// An error line in the format above, with an empty prefix: `source` names
// the source file (base name without extension), `function` the function.
#define QV_PF_LOG_ERR_AT(source, function, fmt, ...)                               \
  qv_pf_log_msg(QV_LOG_ERROR, "[%s:%d/%s]<err>%s" fmt, source, __LINE__, function, \
                "" __VA_OPT__(, ) __VA_ARGS__)

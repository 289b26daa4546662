// libqVlog: one tagged line per call, to standard error and to the machine's
// log capture.
#include <qv_pf_log.h>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The runtime's hand-over of a line to the machine's capture. Weak, so that
// the library also links into programs without the task runtime.
extern "C" void host_log_line(const char *line) __attribute__((weak));

namespace {

constexpr int kLevelUnset = INT_MIN;
constexpr unsigned kTagMax = 31;
constexpr unsigned kTagSlots = 4;

std::atomic<int> g_level{kLevelUnset};

// The tag lives in one of a few fixed slots; setting it fills the next slot
// and then publishes it, so a reader never sees a half-written tag (unless
// the tag is changed kTagSlots times while one line is being formatted).
char g_tag_slots[kTagSlots][kTagMax + 1];
std::atomic<unsigned> g_tag_next{0};
std::atomic<const char *> g_tag{nullptr};

int level_from_env() {
  const char *v = getenv("QV_LOG_LEVEL");
  if (!v || !*v) return 0;
  char *end = nullptr;
  errno = 0;
  long l = strtol(v, &end, 10);
  if (errno != 0 || *end != '\0' || l < INT_MIN + 1 || l > INT_MAX) return 0;
  return int(l);
}

int current_level() {
  int l = g_level.load(std::memory_order_relaxed);
  if (l != kLevelUnset) return l;
  int expected = kLevelUnset;
  int from_env = level_from_env();
  g_level.compare_exchange_strong(expected, from_env, std::memory_order_relaxed);
  return g_level.load(std::memory_order_relaxed);
}

const char *current_tag() {
  const char *t = g_tag.load(std::memory_order_acquire);
  if (t) return t;
  return program_invocation_short_name ? program_invocation_short_name : "?";
}

__attribute__((constructor)) void init_level() {
  (void)current_level();
}

void write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= size_t(w);
  }
}

}  // namespace

extern "C" {

int qv_pf_log_vmsg(int level, const char *fmt, va_list ap) {
  if (level < current_level()) return 0;
  if (!fmt) fmt = "(null format)";

  // "[tag] text\n" in one buffer; the text is cut to what fits.
  char line[QV_LOG_LINE_MAX];
  int head = snprintf(line, sizeof(line), "[%.*s] ", int(kTagMax), current_tag());
  if (head < 0) return 0;
  size_t room = sizeof(line) - size_t(head) - 1;  // keep one byte for '\n'
  int n = vsnprintf(line + head, room + 1, fmt, ap);
  if (n < 0) return 0;
  size_t len = size_t(head);
  if (size_t(n) > room) {
    len += room;
    memcpy(line + len - 3, "...", 3);
  } else {
    len += size_t(n);
  }

  // One line: trailing newlines go, inner ones become blanks, and other
  // control characters (text from other tasks or the normal world may end
  // up in a message) are shown as '?'.
  while (len > size_t(head) && (line[len - 1] == '\n' || line[len - 1] == '\r'))
    --len;
  for (size_t i = size_t(head); i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\n' || c == '\r')
      line[i] = ' ';
    else if ((c < 0x20 && c != '\t') || c == 0x7f)
      line[i] = '?';
  }
  line[len] = '\0';
  if (host_log_line) host_log_line(line);
  line[len] = '\n';
  write_all(line, len + 1);
  return int(len + 1);
}

int qv_pf_log_msg(int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = qv_pf_log_vmsg(level, fmt, ap);
  va_end(ap);
  return r;
}

void qv_pf_log_set_tag(const char *tag) {
  if (!tag) {
    g_tag.store(nullptr, std::memory_order_release);
    return;
  }
  char *slot = g_tag_slots[g_tag_next.fetch_add(1, std::memory_order_relaxed) % kTagSlots];
  size_t n = strnlen(tag, kTagMax);
  memcpy(slot, tag, n);
  slot[n] = '\0';
  g_tag.store(slot, std::memory_order_release);
}

const char *qv_pf_log_tag(void) {
  return current_tag();
}

int qv_pf_log_set_level(int level) {
  int prev = current_level();
  if (level == kLevelUnset) level = kLevelUnset + 1;
  g_level.store(level, std::memory_order_relaxed);
  return prev;
}

int qv_pf_log_level(void) {
  return current_level();
}

}  // extern "C"

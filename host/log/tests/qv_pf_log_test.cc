// libqVlog: line shape, threshold, clean-up of the text, concurrency.
#include <qv_pf_log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The test that starts a child process walks this list to build the child's environment.
extern char **environ;

// The runtime's capture hook, here collecting the lines for the checks.
namespace {
std::mutex g_captured_lock;
std::vector<std::string> g_captured;  // guarded by g_captured_lock
}  // namespace

// Runs on whichever thread logs, so the list is locked. The line is copied into a string of its
// own, and the pointer is not kept after the call.
extern "C" void host_log_line(const char *line) {
  std::lock_guard<std::mutex> g(g_captured_lock);
  g_captured.emplace_back(line);
}

namespace {

// Redirects standard error into a pipe for the life of the object and
// collects what is written.
class Stderr_capture {
 public:
  Stderr_capture() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) abort();
    // Keeps a second descriptor for the real standard error; finish() needs it to put things back.
    saved_ = dup(STDERR_FILENO);
    dup2(p[1], STDERR_FILENO);
    // Leaves descriptor 2 as the one write end. When finish() restores it, the reader sees end of
    // file; with this copy still open, the join there would wait for ever.
    close(p[1]);
    rd_ = p[0];
    // Drains the pipe while the test is still writing. A pipe holds a limited amount, and the
    // concurrency test writes about a megabyte, so its threads would block if reading began only
    // at the end.
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = read(rd_, buf, sizeof(buf));
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(lock_);
        text_.append(buf, size_t(n));
      }
    });
    // Each capture starts with an empty hook list, so captured() shows lines logged since the
    // newest Stderr_capture was made.
    std::lock_guard<std::mutex> g(g_captured_lock);
    g_captured.clear();
  }
  ~Stderr_capture() { finish(); }

  // Restores standard error and returns everything written meanwhile.
  std::string finish() {
    // The first call does the work and sets saved_ to -1; later calls, the destructor's among
    // them, just return the text again.
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
      close(saved_);
      saved_ = -1;
      // The join comes before the close so that the reader never reads from a closed or reused
      // descriptor, and so that text_ is complete when it is returned.
      reader_.join();
      close(rd_);
    }
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }

 private:
  int saved_ = -1;
  int rd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::string text_;  // guarded by lock_
};

std::vector<std::string> captured() {
  std::lock_guard<std::mutex> g(g_captured_lock);
  return g_captured;
}

class QvLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting the threshold returns the previous one, which TearDown puts back. At 0 the levels
    // used in these tests get through.
    old_level_ = qv_pf_log_set_level(0);
    qv_pf_log_set_tag("qVtest");
  }
  void TearDown() override {
    qv_pf_log_set_level(old_level_);
    qv_pf_log_set_tag(nullptr);
  }
  int old_level_ = 0;
};

TEST_F(QvLog, PlainLineCarriesTagAndEndsInOneNewline) {
  Stderr_capture cap;
  // Both trailing newlines go and one is added. The result counts the bytes written, tag and
  // newline included: 9 + 29 + 1 = 39. The hook gets the same line without its newline.
  int n = qv_pf_log_msg(QV_LOG_PROGRESS, "shm pool already registered %d\n\n", 7);
  std::string out = cap.finish();
  EXPECT_EQ(out, "[qVtest] shm pool already registered 7\n");
  EXPECT_EQ(n, int(out.size()));
  EXPECT_EQ(captured(), std::vector<std::string>{"[qVtest] shm pool already registered 7"});
}

TEST_F(QvLog, ErrorShapeFormatsLocationPrefixAndArguments) {
  Stderr_capture cap;
  // The third string argument is empty, so nothing stands between <err> and the message.
  qv_pf_log_msg(QV_LOG_ERROR, "[%s:%d/%s]<err>%sfailed to get cap: %s", "main", 57, "main", "", "tee_server");
  EXPECT_EQ(cap.finish(), "[qVtest] [main:57/main]<err>failed to get cap: tee_server\n");
}

TEST_F(QvLog, ThresholdDropsLowerLevels) {
  // A line is written when its level is at least the threshold: level 3 passes at threshold 3 and
  // is dropped at 4. A dropped line reaches neither standard error nor the hook, and the call
  // returns no positive count.
  struct Case {
    int threshold, level;
    bool written;
  } cases[] = {{0, 2, true}, {3, 2, false}, {3, 3, true}, {4, 3, false}, {4, 5, true}, {6, 5, false}};
  for (const Case &c : cases) {
    qv_pf_log_set_level(c.threshold);
    Stderr_capture cap;
    int n = qv_pf_log_msg(c.level, "line");
    std::string out = cap.finish();
    EXPECT_EQ(!out.empty(), c.written) << "threshold " << c.threshold << " level " << c.level;
    EXPECT_EQ(n > 0, c.written);
    EXPECT_EQ(captured().size(), c.written ? 1u : 0u);
  }
  // The last case left the threshold at 6, and the setter hands back the value it replaces.
  EXPECT_EQ(qv_pf_log_set_level(0), 6);
}

TEST_F(QvLog, ControlCharactersAndInnerNewlinesAreNeutralised) {
  Stderr_capture cap;
  // Escape and delete each turn into a question mark, the newline inside the name into a space,
  // and the tab stays. The rest of the escape sequence, [2J, is printable and is kept as text.
  qv_pf_log_msg(QV_LOG_PROGRESS, "name '%s'\n", "a\x1b[2Jb\nc\td\x7f");
  EXPECT_EQ(cap.finish(), "[qVtest] name 'a?[2Jb c\td?'\n");
}

TEST_F(QvLog, OverlongLineIsCutAndMarked) {
  std::string big(5000, 'x');
  Stderr_capture cap;
  qv_pf_log_msg(QV_LOG_DETAIL, "%s", big.c_str());
  std::string out = cap.finish();
  // The limit covers the whole line: tag, text, three dots and newline together. This is an ASSERT
  // because the substr calls below need a line of at least 9 bytes.
  ASSERT_EQ(out.size(), size_t(QV_LOG_LINE_MAX));
  EXPECT_EQ(out.substr(0, 9), "[qVtest] ");
  EXPECT_EQ(out.substr(out.size() - 4), "...\n");
  EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST_F(QvLog, TagIsCutAndDefaultsToProgramName) {
  // Of these 40 digits the first 31 are kept.
  qv_pf_log_set_tag("0123456789012345678901234567890123456789");
  EXPECT_STREQ(qv_pf_log_tag(), "0123456789012345678901234567890");
  qv_pf_log_set_tag(nullptr);
  EXPECT_STREQ(qv_pf_log_tag(), program_invocation_short_name);
}

TEST_F(QvLog, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8, kLines = 400;
  const std::string pad(300, 'p');
  Stderr_capture cap;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t, &pad] {
      for (int i = 0; i < kLines; ++i)
        qv_pf_log_msg(QV_LOG_DETAIL, "thread %d line %d %s\n", t, i, pad.c_str());
    });
  for (auto &t : ts)
    t.join();
  std::string out = cap.finish();

  std::set<std::string> seen;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    seen.insert(out.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(seen.size(), size_t(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      ASSERT_TRUE(
          seen.count("[qVtest] thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad))
          << t << "/" << i;
  EXPECT_EQ(captured().size(), size_t(kThreads * kLines));
}

// The threshold's start value comes from QV_LOG_LEVEL: this binary, started
// again with QVLOG_CHILD set, reports what it read as its exit status before
// any test runs.
const bool g_child_reported = [] {
  // Runs while statics are initialised, before main. _exit leaves at once without running exit
  // handlers, and the mask keeps the status within 0 to 127.
  if (getenv("QVLOG_CHILD")) _exit(qv_pf_log_level() & 0x7f);
  return false;
}();

// Returns the child's exit status, or a negative value that no status can equal: -1 when it could
// not be started, -2 when it ran past 30 seconds, -3 when it did not exit normally.
int run_child_with_level(const char *value) {
  std::string lvl = std::string("QV_LOG_LEVEL=") + value;
  std::vector<char *> env;
  // An inherited QV_LOG_LEVEL is left out, since with two entries of one name the child might read
  // the old one. The 13 characters compared include the equals sign, so longer names with the same
  // beginning are kept.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "QV_LOG_LEVEL=", 13) != 0) env.push_back(*e);
  env.push_back(const_cast<char *>(lvl.c_str()));
  env.push_back(const_cast<char *>("QVLOG_CHILD=1"));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char *argv[] = {self, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  // Polls instead of blocking, so that a hanging child cannot hang the test run.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

TEST(QvLogEnv, StartLevelComesFromEnvironment) {
  ASSERT_FALSE(g_child_reported);
  EXPECT_EQ(run_child_with_level("6"), 6);
  // Text that is not a number and an empty value both give threshold 0.
  EXPECT_EQ(run_child_with_level("junk"), 0);
  EXPECT_EQ(run_child_with_level(""), 0);
}

}  // namespace

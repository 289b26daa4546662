// A secure task that works on REE files through libqVgate, the way a TA
// does: it holds "qvgate_vfs" and "qvmap_map_ns" and nothing else.
//
//   ree_file_task <dir>
//
// In the REE folder <dir> it creates "draft" and writes a text into it,
// seeks back and reads the text again, renames the file to "final", then
// creates "scratch" and unlinks it. Exit value 0 when every step did what
// it should; otherwise the number of the first step that did not.
#include <cstdio>
#include <cstring>
#include <string>

#include <vanu_vfs.h>

namespace {

constexpr int32_t kCreateReadWrite = 0x42;  // O_CREAT | O_RDWR
constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekEnd = 2;
constexpr char kText[] = "written through the gateway";
constexpr int kTextLen = static_cast<int>(sizeof(kText) - 1);

int fail(int step, const char *what) {
  std::fprintf(stderr, "ree_file_task: step %d (%s) failed, errno %d\n", step, what, vanu_vfs_errno());
  return step;
}

int run(const std::string &dir) {
  const std::string draft = dir + "/draft", final_path = dir + "/final", scratch = dir + "/scratch";

  if (!vanu_vfs_ready()) return fail(1, "REE buffer ready");
  const int fd = vanu_vfs_open(draft.c_str(), kCreateReadWrite, 0600);
  if (fd < 0) return fail(2, "open with create");
  if (vanu_vfs_write(fd, kText, kTextLen) != kTextLen) return fail(3, "write");
  if (vanu_vfs_lseek(fd, 0, kSeekEnd) != kTextLen) return fail(4, "seek to the end");
  if (vanu_vfs_size(fd) != kTextLen) return fail(5, "size");
  if (vanu_vfs_lseek(fd, 8, kSeekSet) != 8) return fail(6, "seek into the file");
  char back[64] = {};
  if (vanu_vfs_read(fd, back, sizeof(back)) != kTextLen - 8) return fail(7, "read to the end");
  if (std::memcmp(back, kText + 8, kTextLen - 8) != 0) return fail(8, "read back the same bytes");
  if (vanu_vfs_read(fd, back, sizeof(back)) != 0) return fail(9, "read at the end");
  if (vanu_vfs_close(fd) != 0) return fail(10, "close");

  if (vanu_vfs_rename(draft.c_str(), final_path.c_str()) != 0) return fail(11, "rename");
  if (vanu_vfs_open(draft.c_str(), 2 /* O_RDWR */, 0) >= 0) return fail(12, "old name gone");

  const int s = vanu_vfs_open(scratch.c_str(), kCreateReadWrite, 0600);
  if (s < 0) return fail(13, "open scratch");
  if (vanu_vfs_close(s) != 0) return fail(14, "close scratch");
  if (vanu_vfs_unlink(scratch.c_str()) != 0) return fail(15, "unlink");
  if (vanu_vfs_unlink(scratch.c_str()) == 0) return fail(16, "second unlink refused");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ree_file_task <dir>\n");
    return 100;
  }
  return run(argv[1]);
}

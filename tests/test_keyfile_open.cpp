// The in-place open of the key-file writer: a device or FIFO at the output
// path is written where it is, but a symbolic link swapped in after the path
// was classified is not followed (O_NOFOLLOW), even where it leads to a
// device that would take the record. A link to a regular file is refused
// later anyway (the descriptor's type is checked), so the swap here is to
// /dev/null.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "keyfile.h"
#include "temp_dir.h"

namespace {

using zor_test::TempDir;

std::string g_path;        // the output path whose in-place open swaps it
int g_in_place_opens = 0;  // in-place opens seen

// swap_then_open: at the in-place open of g_path (write only, no O_CREAT),
// replaces the FIFO there by a symbolic link to /dev/null, then opens as
// asked.
int swap_then_open(int dir, const char* name, int flags, mode_t mode) {
  if ((flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0 &&
      g_path.ends_with(std::string("/") + name)) {
    g_in_place_opens++;
    if (unlink(g_path.c_str()) != 0 || symlink("/dev/null", g_path.c_str()) != 0) return -1;
  }
  return openat(dir, name, flags, mode);
}

TEST(KeyfileInPlace, LinkSwappedInAfterClassifyIsRefused) {
  TempDir dir;
  g_path = dir.path("sig").string();
  ASSERT_EQ(mkfifo(g_path.c_str(), 0600), 0);
  const unsigned char data[4] = {1, 2, 3, 4};
  const keyfile::Record rec = {g_path.c_str(), "sig", data, 4, 0644, "open failed", "write failed"};
  const keyfile::FileOps saved = keyfile::file_ops();
  keyfile::file_ops().open_at = swap_then_open;
  const char* result = keyfile::write_one(rec);
  keyfile::file_ops() = saved;
  EXPECT_EQ(g_in_place_opens, 1);
  ASSERT_NE(result, nullptr) << "the link to /dev/null was followed";
  EXPECT_STREQ(result, "open failed");
  struct stat st;
  ASSERT_EQ(lstat(g_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";
}

}  // namespace

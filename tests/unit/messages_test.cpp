// Message layout and the I/O loops.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include "tests/unit/capture.h"
#include "core/xfuncs.h"

// Messages are captured from standard error and compared whole, and the I/O loops run on pipes and
// device files whose length or failure is known. The perror_msg cases set errno inside the
// captured call, as its value decides whether a reason is added.
TEST(Messages, Layout) {
  applet_name = "app";
  EXPECT_EQ(capture_stderr([] { error_msg("x %d", 5); }), "app: x 5\n");
  EXPECT_EQ(capture_stderr([] { error_msg("%s", ""); }), "app: \n");
  EXPECT_EQ(capture_stderr([] { errno = 0; perror_msg("open"); }), "app: open\n");
  EXPECT_EQ(capture_stderr([] { errno = ENOENT; perror_msg("open"); }),
            "app: open: No such file or directory\n");
  EXPECT_EQ(capture_stderr([] { errno = ENOENT; perror_msg(""); }),
            "app: No such file or directory\n");
}

TEST(IoLoops, FullReadKeepsCountBeforeError) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  // With the write end still open, the read would wait for more after the 3 bytes.
  close(p[1]);
  char buf[10];
  EXPECT_EQ(full_read(p[0], buf, sizeof buf), 3);  // end of file after 3
  close(p[0]);
  EXPECT_EQ(full_read(-1, buf, sizeof buf), -1);
}

TEST(IoLoops, CopyToNegativeDestinationCounts) {
  int fd = open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  // /dev/zero never ends, so only the count stops the copy.
  EXPECT_EQ(copy_fd_bytes(fd, -1, 10000), 10000);
  close(fd);
  EXPECT_EQ(copy_fd_bytes(-1, 1, 5), -1);
}

TEST(IoLoops, ReadEmptyFileToBuffer) {
  int fd = open("/dev/null", O_RDONLY);
  // Not 0, so the check below shows that the call stored the size.
  size_t size = 100;
  char* buf = read_fd_to_buffer(fd, &size);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buf[0], 0);
  free(buf);
  close(fd);
  xwrite(1, "", 0);  // count 0: nothing written, no failure
}

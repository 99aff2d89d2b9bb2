// Removing a file when the process is interrupted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "port/Port.h"
#include "port/testing/TempFolderTest.h"

namespace {

class ProcessTest : public CTempFolderTest {};

// An interrupt removes the armed file and ends the process as the signal
// would; a disarmed one leaves it.
TEST_F(ProcessTest, DeleteFileOnInterrupt) {
  for (bool armed : {true, false}) {
    SCOPED_TRACE(armed);
    const std::string path = Path(armed ? "armed.tmp" : "disarmed.tmp");
    Put(path, "partial");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGINT, SIG_DFL);
      if (!DeleteFileOnInterrupt(path.c_str())) _exit(3);
      if (!armed) DeleteFileOnInterrupt(nullptr);
      raise(SIGINT);
      _exit(4);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, !armed);
  }
  EXPECT_FALSE(DeleteFileOnInterrupt(std::string(5000, 'x').c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace

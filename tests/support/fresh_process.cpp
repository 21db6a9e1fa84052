// A scenario in a forked child: the child runs it, collects the failures it records, prints them
// and exits with their verdict; the parent waits and turns a nonzero exit into one failure.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/support.hpp"

namespace dorva::test {
namespace {

[[noreturn]] void run_child(const std::function<void()>& scenario) {
  int status = 0;
  {
    // Every assertion of the scenario, on any thread (a virtual PC's program runs on its own),
    // lands here and is printed; the verdict is the exit status.
    ::testing::TestPartResultArray results;
    // Other threads report to the global reporter; this one may have a reporter of its own (a
    // scenario run inside EXPECT_NONFATAL_FAILURE), so both are taken over.
    ::testing::ScopedFakeTestPartResultReporter all_threads(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    ::testing::ScopedFakeTestPartResultReporter this_thread(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    try {
      scenario();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scenario threw: %s\n", e.what());
      status = 2;
    } catch (...) {
      std::fprintf(stderr, "scenario threw an unknown exception\n");
      status = 2;
    }
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& r = results.GetTestPartResult(i);
      if (!r.failed()) continue;
      std::fprintf(stdout, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                   r.line_number(), r.message());
      if (status == 0) status = 1;
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // No atexit handlers, no static destructors: the parent owns the test run.
  _exit(status);
}

}  // namespace

void in_fresh_process(const std::function<void()>& scenario, std::string_view name) {
  const std::string label = name.empty() ? std::string("scenario") : std::string(name);
  // Buffered output would otherwise be written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  ASSERT_NE(child, -1) << "fork failed for " << label;
  if (child == 0) run_child(scenario);

  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited == -1 && errno == EINTR);
  ASSERT_EQ(waited, child) << "waitpid failed for " << label;
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << label << " died of signal " << WTERMSIG(status);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << label << " failed in its process (exit status " << WEXITSTATUS(status)
                  << "); its messages are above";
  }
}

}  // namespace dorva::test

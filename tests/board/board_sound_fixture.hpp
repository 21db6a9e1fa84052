// A folder of its own for each test of dorva-board's sound, and dorva-board run in it as a user
// runs it from a shell.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process_text.hpp"

namespace dorva::test {

struct BoardResult {
  int status;
  std::string out;
  std::string err;
};

class BoardSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("dorva-board-audio-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // dorva-board with `args` (shell words) after `prefix` (e.g. a ulimit), ended after 30 s at the
  // latest.
  BoardResult board(const std::string& args, const std::string& prefix = "") const {
    const std::string err = path("stderr");
    const std::string out = run("cd " + dir_.string() + " && " + prefix + " timeout 30 " +
                                DORVA_BOARD_EXE " " + args + " 2>" + err + "; echo \"[exit $?]\"");
    BoardResult r{-1, out, read_file(err)};
    std::filesystem::remove(err);
    const auto at = out.rfind("[exit ");
    if (at != std::string::npos) {
      r.status = std::stoi(out.substr(at + 6));
      r.out = out.substr(0, at);
    }
    return r;
  }

  std::filesystem::path dir_;
};

}  // namespace dorva::test

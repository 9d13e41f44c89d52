// Shared helpers of the unit tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/result.h"
#include "core/src/base/file_system.h"

// Passes when a Result holds a value; prints the error otherwise.
#define ASSERT_OK(expr)                                                  \
  do {                                                                   \
    const auto& talvoro_r_ = (expr);                                     \
    ASSERT_TRUE(talvoro_r_.ok()) << #expr << ": " << talvoro_r_.error(); \
  } while (0)
#define EXPECT_OK(expr)                                                  \
  do {                                                                   \
    const auto& talvoro_r_ = (expr);                                     \
    EXPECT_TRUE(talvoro_r_.ok()) << #expr << ": " << talvoro_r_.error(); \
  } while (0)

namespace talvoro {

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.message; }

namespace testing_support {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command line (the test's own, fixed text); gives its exit
// status (-1 when it did not exit normally) and what it printed on stdout.
std::pair<int, std::string> run_command(const std::string& command);

// Reads a whole file; nullopt when it is missing.
std::optional<std::string> read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// The computer's own file system (the POSIX implementation), for tests that
// need no faults.
FileSystem& real_files();

}  // namespace testing_support
}  // namespace talvoro

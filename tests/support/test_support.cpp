/*
 * Gives tests real files, scratch folders and shell commands to work with.
 */
#include "tests/support/test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/linux/file_system_linux.h"

namespace talvoro::testing_support {

FileSystem& real_files() {
  static platform::PosixFileSystem files;
  return files;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvoro-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `tmpl` then holds the real folder name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::pair<int, std::string> run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = ::pclose(p);
  // A command that exits with 3 gives 3; one ended by a signal gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // An empty file opens and gives an empty string, unlike a missing one.
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  // Missing parent folders are created first; existing contents are replaced.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace talvoro::testing_support

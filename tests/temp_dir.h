// The tests' files: a temporary directory, a fresh mkdtemp directory below
// the system temporary path removed with everything in it when the fixture
// goes (tests make every file they write in one of these, never elsewhere),
// and reading a file whole.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zor_test {

class TempDir {
 public:
  // The directory is named |prefix|-XXXXXX; a test cannot go on without it,
  // so a failure to make it ends the test program.
  explicit TempDir(const std::string& prefix = "zor-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // path(name) is the path of |name| inside the directory; nothing is made.
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // file writes |content| to |name| inside the directory and returns its path.
  std::filesystem::path file(const std::string& name, std::string_view content) const {
    const std::filesystem::path p = path(name);
    std::ofstream(p, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
  std::filesystem::path file(const std::string& name,
                             const std::vector<unsigned char>& content) const {
    return file(name,
                std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

 private:
  std::filesystem::path dir_;
};

// read_file returns the bytes of the file at |p|, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace zor_test

// The tests' temporary directory: a fresh mkdtemp directory below the system
// temporary path, removed with everything in it when the fixture goes. Tests
// make every file they write in one of these, never elsewhere.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace zor_test

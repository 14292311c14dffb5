// ReportLog installs a report hook for its lifetime that keeps every line
// the library reports, in order, and puts back "no hook" when it goes.
#pragma once
#include <zor/api.h>

#include <mutex>
#include <string>

namespace zor_test {

class ReportLog {
 public:
  ReportLog() {
    const std::lock_guard<std::mutex> lock(mutex());
    text().clear();
    zor_set_report(&ReportLog::take);
  }
  ~ReportLog() { zor_set_report(nullptr); }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  std::string str() const {
    const std::lock_guard<std::mutex> lock(mutex());
    return text();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& text() {
    static std::string t;
    return t;
  }
  static void take(const char* line) {
    const std::lock_guard<std::mutex> lock(mutex());
    text() += line;
  }
};

}  // namespace zor_test

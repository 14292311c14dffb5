#include "report.h"

#include <zor/api.h>

#include <atomic>

namespace zor {

namespace {

std::atomic<zor_report_fn> g_hook{nullptr};
thread_local std::string* t_capture = nullptr;

}  // namespace

void zor_report(const char* text) {
  if (t_capture != nullptr) {
    t_capture->append(text);
    return;
  }
  if (const zor_report_fn hook = g_hook.load(std::memory_order_acquire)) hook(text);
}

void zor_report_capture(std::string* sink) {
  t_capture = sink;
}

}  // namespace zor

// The public call, declared with C linkage in <zor/api.h>.
void zor_set_report(zor_report_fn report) {
  zor::g_hook.store(report, std::memory_order_release);
}

// The library's text: every line it has to say goes through zor_report to
// the hook a program installed with zor_set_report (<zor/api.h>). Without a
// hook the library prints nothing. Internal to the library.
#pragma once
#include <string>

namespace zor {

// zor_report hands |text| (whole lines) to the calling thread's capture
// when one is set, else to the installed hook, else nowhere.
void zor_report(const char* text);
// zor_report_capture collects the calling thread's reports in |sink|
// (nullptr ends that). The signer's workers collect per attempt, so that
// only the attempts a one-thread run makes are reported, in their order.
void zor_report_capture(std::string* sink);

}  // namespace zor

// The two exports of libquorvel_check. Nothing throws out of them: a report
// that cannot be built (memory ran out) is a null result.
#include <cstdlib>
#include <cstring>
#include <string>

#include "check/policy_check.h"
#include "quorvel/check.h"

extern "C" {

char* quorvel_check_policy(const char* text, size_t len) noexcept {
  try {
    const std::string report = quorvel::check::report_json(quorvel::check::check_policy(text, len));
    auto* out = static_cast<char*>(std::malloc(report.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, report.c_str(), report.size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}

void quorvel_check_free(char* report) noexcept { std::free(report); }

}  // extern "C"

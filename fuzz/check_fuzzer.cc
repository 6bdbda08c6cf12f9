// Policy reports: any bytes go to the check behind libquorvel_check. The
// report is one well-formed UTF-8 JSON object whose verdict is the one of
// quorvel_config_from_json, whose kind and error are there exactly when the
// policy is rejected, and whose strict_ok holds only for an accepted policy
// without findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check/policy_check.h"
#include "fuzz_check.h"
#include "json/arena.h"
#include "json/reader.h"
#include "quorvel/quorvel.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool salt_set = setenv("QUORVEL_FUZZ_SALT", "pepper", 1) == 0;
  FUZZ_CHECK(salt_set);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const quorvel::check::PolicyCheck check = quorvel::check::check_policy(text);
  const std::string report = quorvel::check::report_json(check);
  FUZZ_CHECK(quorvel::is_valid_utf8(report));

  quorvel::json::Arena arena;
  auto parsed = quorvel::json::parse(report, arena);
  FUZZ_CHECK(parsed.ok());
  const quorvel::json::Value& r = parsed.value();
  FUZZ_CHECK(r.is_object());

  ConfigHandle* config = quorvel_config_from_json(text.data(), text.size());
  const bool accepted = config != nullptr;
  quorvel_config_drop(config);
  FUZZ_CHECK(check.accepted == accepted);

  const quorvel::json::Value* verdict = r.find("verdict");
  FUZZ_CHECK(verdict != nullptr && verdict->string() == (accepted ? "accepted" : "rejected"));
  const quorvel::json::Value* kind = r.find("kind");
  const quorvel::json::Value* error = r.find("error");
  FUZZ_CHECK(kind != nullptr && error != nullptr);
  FUZZ_CHECK(accepted ? kind->kind == quorvel::json::Kind::kNull : kind->is_string());
  FUZZ_CHECK(accepted ? error->kind == quorvel::json::Kind::kNull : error->is_object());
  const quorvel::json::Value* strict_ok = r.find("strict_ok");
  const quorvel::json::Value* findings = r.find("strict_findings");
  FUZZ_CHECK(strict_ok != nullptr && findings != nullptr && findings->is_array());
  FUZZ_CHECK(strict_ok->boolean == (accepted && findings->size == 0));
  // Every finding says what and where.
  for (size_t i = 0; i < findings->size; ++i) {
    const quorvel::json::Value* what = findings->items[i].find("check");
    const quorvel::json::Value* message = findings->items[i].find("message");
    FUZZ_CHECK(what != nullptr && what->is_string() && what->size > 0);
    FUZZ_CHECK(message != nullptr && message->is_string() && message->size > 0);
    FUZZ_CHECK(findings->items[i].find("path") != nullptr);
  }
  return 0;
}

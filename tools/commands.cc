/*
 * Implements the check, encode, decode and roundtrip commands of the quorvel tool on top of the
 * library wrappers. Each run_ function follows the same order: parse() handles the arguments, help
 * and the required --policy; the policy is loaded; the payload file is read and checked to be one
 * JSON value; then an enforcer is made for a session, and encode or decode is called. Helpers that
 * report a problem print it to standard error themselves, so callers just return the status. The
 * statuses are 0 for success, 1 from fail(), and 2 from usage_error(). Decode rebuilds earlier
 * token values by encoding replay files in the same session first.
 */
#include "commands.h"

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "check/explain.h"
#include "check/policy_check.h"
#include "check/wrap.h"
#include "command_line.h"
#include "input.h"
#include "json_text.h"
#include "library.h"
#include "stand_in_model.h"

namespace quorvel::tools {
namespace {

using check::wrapped;

// Session id used by session_of when --session is absent; roundtrip ignores it and uses its own
// id.
constexpr std::string_view kDefaultSession = "cli";

constexpr std::string_view kCheckHelp =
    R"(Usage: quorvel check --policy FILE [--format text|json] [--strict]

Loads a policy document the way quorvel_config_from_json does and explains
the result: whether it is accepted and, if not, the reader's error with its
data (line and column of a syntax error, the pattern and the engine's
message, the missing variable); which top-level members were taken, ignored
or of the wrong type; whether the policy body was read strictly, fell back
to its "pii_rules" list or to the default body, and the first thing that
made the strict reading fail; the same for the tracing policy; whether the
policy is active; every pattern, compiled.

With --strict it also fails a policy that loads but has a likely slip: a
record of the body or the tracing policy that fell back to its default, an
entry of "pii_rules" that is skipped, a member that a record does not have
(a misspelt name), a mapping path that can never resolve, a pattern name
whose tokens decode never restores, a pattern that matches the empty text, a
hash algorithm other than "sha256", or a policy that protects nothing.

Options:
  --policy FILE   the policy document (required)
  --format F      "text" (the default) for people, or "json": the report of
                  quorvel_check_policy (libquorvel_check), on one line
  --strict        fail on the findings of the strict check as well
  --help          show this text

Exit status: 0 when the policy loads (and, with --strict, nothing is
found), 1 when it is rejected, cannot be read, or has strict findings with
--strict, 2 on bad usage.
)";

constexpr std::string_view kEncodeHelp =
    R"(Usage: quorvel encode --policy FILE [--session ID] [--signature] [PAYLOAD_FILE]

Passes a JSON payload on its way to the model through quorvel_encode and
prints the encode envelope. The payload comes from PAYLOAD_FILE, or from
standard input when it is absent or "-".

Options:
  --policy FILE   the policy document (required)
  --session ID    the session id of the enforcer (default: "cli")
  --signature     sign every token of the call, and return the rule text for
                  the model's system prompt
  --help          show this text

Token values depend only on the payload and on the order of the calls in a
session, so 'quorvel decode --replay' can restore the tokens of this run.

Exit status: 0 on success, 1 when the policy is rejected or the payload is
not one JSON value, 2 on bad usage.
)";

constexpr std::string_view kDecodeHelp =
    R"(Usage: quorvel decode --policy FILE [--session ID] [--mode N] [--replay FILE]... [PAYLOAD_FILE]

Passes a JSON payload coming back from the model through quorvel_decode and
prints the decode envelope. The payload comes from PAYLOAD_FILE, or from
standard input when it is absent or "-".

Options:
  --policy FILE   the policy document (required)
  --session ID    the session id of the enforcer (default: "cli")
  --mode N        1 restores signed and unsigned tokens, any other number
                  unsigned tokens only (default: 1)
  --replay FILE   encode FILE first in the same session, as a separate
                  'quorvel encode' run would; may be given several times
  --help          show this text

Sessions and their token vaults live in memory until the process ends, so a
decode in a new process knows no tokens by itself. A fresh run gives every
token the value an earlier 'quorvel encode' of the same payload gave it, so
--replay with the payloads the host sent restores the tokens of those runs.

Exit status: 0 on success, 1 when the policy is rejected or a payload is
not one JSON value, 2 on bad usage.
)";

constexpr std::string_view kRoundtripHelp =
    R"(Usage: quorvel roundtrip --policy FILE [PAYLOAD_FILE]

Runs a host's round trip in one process and prints it in four parts: what
the host sent, what the model saw (the encoded payload, signed, and the
rule text for its system prompt), what a stand-in model replied, and what
the host got back from decode. The stand-in model quotes every token it saw
in reverse order with its signature, and passes them to a tool call without
their signatures, the first one also as its bare value.
The payload comes from PAYLOAD_FILE, or from standard input when it is
absent or "-".

Options:
  --policy FILE   the policy document (required)
  --help          show this text

Exit status: 0 on success, 1 when the policy is rejected or the payload is
not one JSON value, 2 on bad usage.
)";

// Prints "quorvel COMMAND: WHAT: PROBLEM" and always returns 1, so callers can write "return
// fail(...)".
int fail(std::string_view command, std::string_view what, std::string_view problem) {
  std::cerr << "quorvel " << command << ": " << what << ": " << problem << "\n";
  return 1;
}

// A nullopt result carries the exit status in *status: 0 after printing help, 2 on a usage error.
// The help check comes before the --policy check, so "--help" works without a policy. Because
// "policy" takes a value, has("policy") implies value("policy") is set, and callers dereference
// it.
std::optional<ParsedArgs> parse(std::string_view command, Args args,
                                 std::span<const OptionDef> options, size_t max_operands,
                                 std::string_view help, int* status) {
  std::string error;
  auto parsed = parse_args(args, options, max_operands, &error);
  if (!parsed) {
    *status = usage_error(command, error);
    return std::nullopt;
  }
  if (parsed->help) {
    std::cout << help;
    *status = 0;
    return std::nullopt;
  }
  if (!parsed->has("policy")) {
    *status = usage_error(command, "--policy FILE is required");
    return std::nullopt;
  }
  return parsed;
}

// On failure the problem is already printed, so callers only return 1.
std::optional<std::string> read_file(std::string_view command, std::string_view path) {
  std::string error;
  auto text = read_input(path, &error);
  if (!text) fail(command, display_name(path), error);
  return text;
}

// The policy as the library loads it; on rejection the reason goes to
// standard error.
Config load_policy(std::string_view command, std::string_view path) {
  auto text = read_file(command, path);
  if (!text) return nullptr;
  // A null Config means rejection; the reason is worked out again from the text by
  // check::rejection_reason, followed by a hint to run check.
  Config config = load_config(*text);
  if (!config) {
    fail(command, display_name(path),
         check::rejection_reason(*text) + "\n(quorvel check --policy " + std::string(path) +
             " explains the policy)");
  }
  return config;
}

// The JSON check runs only when the file was read, and an empty problem string means the text is
// one JSON value. A nullopt result has been reported either way.
std::optional<std::string> read_payload(std::string_view command, std::string_view path) {
  auto text = read_file(command, path);
  if (text) {
    if (std::string problem = json_problem(*text); !problem.empty()) {
      fail(command, display_name(path), problem);
      return std::nullopt;
    }
  }
  return text;
}

std::string session_of(const ParsedArgs& parsed) {
  return parsed.value("session").value_or(std::string(kDefaultSession));
}

// No operand means "-", which read_input takes as standard input; commands allow at most one
// operand, so front() is the only one.
std::string operand(const ParsedArgs& parsed) {
  return parsed.operands.empty() ? std::string("-") : parsed.operands.front();
}

// Prints "?" for a member missing from the envelope instead of failing.
void print_counts(std::string_view envelope) {
  std::cout << "rules_applied_count: " << member_text(envelope, "rules_applied_count").value_or("?")
            << ", rule_names: " << member_text(envelope, "rule_names").value_or("?") << "\n";
}

}  // namespace

// An empty command stands for main's own errors: "quorvel: no command given". With "decode", the
// hint reads "Try 'quorvel decode --help'.".
int usage_error(std::string_view command, std::string_view message) {
  const std::string name = command.empty() ? "quorvel" : "quorvel " + std::string(command);
  std::cerr << name << ": " << message << "\nTry '" << name << " --help'.\n";
  return 2;
}

int run_check(Args args) {
  // Aggregate order is name, takes_value, repeatable, so {"policy", true} takes a value once.
  static constexpr OptionDef kOptions[] = {{"policy", true}, {"format", true}, {"strict", false}};
  int status = 0;
  auto parsed = parse("check", args, kOptions, 0, kCheckHelp, &status);
  if (!parsed) return status;
  const std::string format = parsed->value("format").value_or("text");
  // Validated after parsing but before any file is read, so a bad format is a usage error with
  // status 2.
  if (format != "text" && format != "json") {
    return usage_error("check", "--format takes \"text\" or \"json\", not '" + format + "'");
  }
  const bool strict = parsed->has("strict");
  const std::string path = *parsed->value("policy");
  auto text = read_file("check", path);
  if (!text) return 1;

  const check::PolicyCheck report = check::check_policy(*text);
  // The verdict that counts is the one of the library that hosts load; the
  // report comes from the reader built into this tool, and the two can
  // differ only when the tool runs against another build of the library.
  const bool library_accepts = load_config(*text) != nullptr;
  // A disagreement is reported as an error even when both readings would otherwise succeed.
  if (library_accepts != report.accepted) {
    return fail("check", display_name(path),
                std::string("the library ") + (library_accepts ? "accepts" : "rejects") +
                    " the policy, but the reader of this tool does not agree; the tool and "
                    "the library come from different builds");
  }
  // An accepted policy with strict findings still gives 0 without --strict, and 1 with it.
  const int status_code = report.accepted && (!strict || report.strict_ok()) ? 0 : 1;
  if (format == "json") {
    // The text that quorvel_check_policy returns (the same code builds it),
    // then a line feed.
    std::cout << check::report_json(report) << "\n";
    // The JSON report is printed even when the status is 1.
    return status_code;
  }
  const check::PolicyExplanation explanation = check::explain_policy(*text);
  std::cout << display_name(path) << ": " << explanation.verdict << "\n" << explanation.details;
  // Strict findings are printed only with --strict.
  if (strict) std::cout << "\n" << check::describe_strict(report);
  return status_code;
}

int run_encode(Args args) {
  static constexpr OptionDef kOptions[] = {{"policy", true}, {"session", true}, {"signature", false}};
  int status = 0;
  auto parsed = parse("encode", args, kOptions, 1, kEncodeHelp, &status);
  if (!parsed) return status;
  // The policy is loaded before the payload is read, so a rejected policy is reported even when
  // the payload is missing.
  Config config = load_policy("encode", *parsed->value("policy"));
  if (!config) return 1;
  auto payload = read_payload("encode", operand(*parsed));
  if (!payload) return 1;
  EnforcerPtr enforcer = make_enforcer(config, session_of(*parsed));
  auto envelope = encode(enforcer, *payload, parsed->has("signature"));
  if (!envelope) return fail("encode", display_name(operand(*parsed)), "refused by the library");
  std::cout << *envelope << "\n";
  return 0;
}

int run_decode(Args args) {
  static constexpr OptionDef kOptions[] = {
      {"policy", true}, {"session", true}, {"mode", true}, {"replay", true, true}};
  int status = 0;
  auto parsed = parse("decode", args, kOptions, 1, kDecodeHelp, &status);
  if (!parsed) return status;

  // Defaults to 1. from_chars must consume the whole text: "2x" stops early and "99999999999" is
  // out of range, and both are usage errors.
  int32_t mode = 1;
  if (auto text = parsed->value("mode")) {
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, mode);
    if (ec != std::errc() || ptr != end) {
      return usage_error("decode", "--mode takes a 32-bit integer, not '" + *text + "'");
    }
  }
  Config config = load_policy("decode", *parsed->value("policy"));
  if (!config) return 1;
  const std::string session = session_of(*parsed);
  // Each replay file gets the same JSON check as the payload. The encode envelope is not printed;
  // the call is made for what it leaves in the session, and only a refusal stops the run.
  for (const std::string& path : parsed->values("replay")) {
    auto sent = read_payload("decode", path);
    if (!sent) return 1;
    // A new enforcer per file starts its token counter at 0, as the separate
    // encode run did.
    if (!encode(make_enforcer(config, session), *sent, false)) {
      return fail("decode", path, "refused by the library");
    }
  }
  auto payload = read_payload("decode", operand(*parsed));
  if (!payload) return 1;
  // A fresh enforcer with the same session id, after the replays, so decode sees whatever tokens
  // they left in that session.
  auto envelope = decode(make_enforcer(config, session), *payload, mode);
  if (!envelope) return fail("decode", display_name(operand(*parsed)), "refused by the library");
  std::cout << *envelope << "\n";
  return 0;
}

int run_roundtrip(Args args) {
  static constexpr OptionDef kOptions[] = {{"policy", true}};
  int status = 0;
  auto parsed = parse("roundtrip", args, kOptions, 1, kRoundtripHelp, &status);
  if (!parsed) return status;
  Config config = load_policy("roundtrip", *parsed->value("policy"));
  if (!config) return 1;
  auto payload = read_payload("roundtrip", operand(*parsed));
  if (!payload) return 1;

  // The name and version print as empty quotes when the library gives none.
  const auto name = take_string(quorvel_config_policy_name(config.get()));
  const auto version = take_string(quorvel_config_policy_version(config.get()));
  std::cout << "Policy \"" << name.value_or("") << "\", version \"" << version.value_or("")
            << "\": " << (quorvel_config_active(config.get()) ? "active" : "inactive") << "\n";

  EnforcerPtr enforcer = make_enforcer(config, "roundtrip");
  config.reset();  // the enforcer holds the policy from here on

  std::cout << "\n== What the host sent\n" << pretty_json(*payload) << "\n";

  auto encoded = encode(enforcer, *payload, true);
  if (!encoded) return fail("roundtrip", display_name(operand(*parsed)), "refused by the library");
  // The printed payload falls back to "null" when the envelope has no "payload" member.
  const std::string_view sent = member_text(*encoded, "payload").value_or("null");
  std::cout << "\n== What the model saw\n" << pretty_json(sent) << "\n";
  // The rule text is printed only when the member holds non-empty text.
  const auto rule = string_content(member_text(*encoded, "signature_injection_text").value_or(""));
  if (rule && !rule->empty()) {
    std::cout << "signature_injection_text, for the system prompt:\n"
              << wrapped(*rule, "  ");
  }
  print_counts(*encoded);

  // The tokens found in the encoded payload are what stand_in_reply quotes, and they are counted
  // for the summary at the end.
  const std::vector<Token> tokens = find_tokens(sent);
  const std::string reply = stand_in_reply(tokens);
  std::cout << "\n== What the model replied\n" << pretty_json(reply) << "\n";

  auto decoded = decode(enforcer, reply, 1);
  if (!decoded) return fail("roundtrip", "the stand-in reply", "refused by the library");
  const std::string_view back = member_text(*decoded, "payload").value_or("null");
  std::cout << "\n== What the host got back\n" << pretty_json(back) << "\n";
  print_counts(*decoded);

  // Tokens still present in the decoded payload are the ones decode did not restore.
  const std::vector<Token> left = find_tokens(back);
  std::cout << "\n";
  // Three outcomes: no token was ever produced, all were restored, or some remain, and those are
  // listed by their text.
  if (tokens.empty()) {
    std::cout << "The model saw no token.\n";
  } else if (left.empty()) {
    std::cout << "Every token of the reply was restored.\n";
  } else {
    std::cout << left.size() << " of the reply's tokens stayed in place:";
    for (const Token& t : left) std::cout << " " << t.text;
    std::cout << "\n";
  }
  return 0;
}

}  // namespace quorvel::tools

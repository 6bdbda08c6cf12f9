// Argument parsing of the tool's commands.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace quorvel::tools {
namespace {

// policy takes one value, signature is a flag that takes none, and replay takes a value and may be
// given more than once, as the tests below rely on.
constexpr OptionDef kOptions[] = {{"policy", true}, {"signature", false}, {"replay", true, true}};

std::optional<ParsedArgs> parse(std::vector<std::string_view> args, std::string* error) {
  // The 1 lets a single operand through: a second one, as in {"a", "b"}, is refused at 'b'.
  return parse_args(args, kOptions, 1, error);
}

TEST(ParseArgs, ReadsValuesOperandsAndRepeats) {
  std::string error;
  // Both spellings are accepted: "--replay=a.json" and "--replay" followed by "b.json" each add
  // one value, in the order given.
  auto p = parse({"--policy", "p.json", "--replay=a.json", "--signature", "--replay", "b.json",
                  "x.json"},
                 &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->value("policy"), "p.json");
  EXPECT_TRUE(p->has("signature"));
  EXPECT_EQ(p->values("replay"), (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(p->operands, std::vector<std::string>{"x.json"});
  EXPECT_FALSE(p->help);
}

TEST(ParseArgs, DashIsAnOperandAndDoubleDashEndsOptions) {
  std::string error;
  // A lone "-" is kept as an operand, and the word after "--policy" is taken as its value even
  // though it begins with a dash.
  auto p = parse({"-", "--policy", "-p.json"}, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->operands, std::vector<std::string>{"-"});
  EXPECT_EQ(p->value("policy"), "-p.json");

  // Everything after "--" is an operand, so "--signature" here sets no flag.
  p = parse({"--policy", "p", "--", "--signature"}, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_FALSE(p->has("signature"));
  EXPECT_EQ(p->operands, std::vector<std::string>{"--signature"});
}

TEST(ParseArgs, HelpWinsOverEveryOtherProblem) {
  std::string error;
  // "--bogus" is unknown and "b" is a second operand, yet "--help" anywhere before "--" still
  // gives a result with help set.
  auto p = parse({"--bogus", "a", "b", "--help"}, &error);
  ASSERT_TRUE(p) << error;
  EXPECT_TRUE(p->help);
  // After "--" it is a file name.
  EXPECT_FALSE(parse({"--", "--help", "x"}, &error));
}

TEST(ParseArgs, RefusesWhatIsNotInTheSpec) {
  // Each case pairs arguments with the exact error text that parse must write.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"--sign"}, "unknown option '--sign'"},
      {{"-p", "x"}, "unknown option '-p'"},
      {{"--policy"}, "option '--policy' needs a value"},
      {{"--policy=a", "--policy", "b"}, "option '--policy' given twice"},
      {{"--signature=1"}, "option '--signature' takes no value"},
      {{"a", "b"}, "unexpected argument 'b'"},
  };
  for (const auto& [args, message] : cases) {
    std::string error;
    // The expected message labels the failure so a broken case can be told apart.
    EXPECT_FALSE(parse(args, &error)) << message;
    EXPECT_EQ(error, message);
  }
}

}  // namespace
}  // namespace quorvel::tools

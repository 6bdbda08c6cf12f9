/*
 * Parses one command's arguments against a table of OptionDef entries and collects them into a
 * ParsedArgs. A first pass over the arguments looks only for a help flag. A second pass then sorts
 * each argument into an operand or a long option. Each option's values go into a map keyed by its
 * name. A flag gets an entry with no values, which is how has() sees it. The operand limit is
 * checked only once every argument has been read.
 */
#include "command_line.h"

#include <algorithm>

namespace quorvel::tools {

// Returns the last value given, so a repeatable option yields its final occurrence; a flag's empty
// vector also yields nothing.
std::optional<std::string> ParsedArgs::value(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// Returns a copy of the stored values, or an empty vector when the option never appeared.
std::vector<std::string> ParsedArgs::values(std::string_view name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

std::optional<ParsedArgs> parse_args(std::span<const std::string_view> args,
                                     std::span<const OptionDef> options, size_t max_operands,
                                     std::string* error) {
  ParsedArgs parsed;
  // --help answers even a command line that is wrong otherwise.
  for (std::string_view a : args) {
    // Arguments after "--" are operands, so a "--help" there does not ask for help.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      parsed.help = true;
      return parsed;
    }
  }

  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // A lone "-" and anything not starting with '-' are operands, as is every argument once "--"
    // has been seen.
    if (options_done || a == "-" || !a.starts_with("-")) {
      parsed.operands.emplace_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Single-dash arguments such as "-x" are rejected; "-h" never gets here because the first pass
    // already returned for it.
    if (!a.starts_with("--")) {
      *error = "unknown option '" + std::string(a) + "'";
      return std::nullopt;
    }
    std::string_view name = a.substr(2);
    std::optional<std::string_view> inline_value;
    // Splits at the first '=', so "--name=a=b" gives name "name" and value "a=b", while "--mode="
    // gives an empty value.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&](const OptionDef& s) { return s.name == name; });
    if (it == options.end()) {
      *error = "unknown option '--" + std::string(name) + "'";
      return std::nullopt;
    }
    if (!it->repeatable && parsed.has(name)) {
      *error = "option '--" + std::string(name) + "' given twice";
      return std::nullopt;
    }
    // operator[] creates the entry even for a flag, which is what makes has() true for flags that
    // carry no value.
    std::vector<std::string>& values = parsed.options[std::string(name)];
    if (!it->takes_value) {
      if (inline_value) {
        *error = "option '--" + std::string(name) + "' takes no value";
        return std::nullopt;
      }
      continue;
    }
    if (inline_value) {
      values.emplace_back(*inline_value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it is, even when it starts with "--", so "--policy --strict"
      // makes "--strict" the policy file.
      values.emplace_back(args[++i]);
    } else {
      *error = "option '--" + std::string(name) + "' needs a value";
      return std::nullopt;
    }
  }
  // The limit is checked after every argument has been read; with max_operands 1 and operands "a",
  // "b", the error names 'b'.
  if (parsed.operands.size() > max_operands) {
    *error = "unexpected argument '" + parsed.operands[max_operands] + "'";
    return std::nullopt;
  }
  return parsed;
}

}  // namespace quorvel::tools

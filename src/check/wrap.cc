/*
 * Breaks text at spaces into lines of bounded width, each prefixed by an indent and ended by a
 * line feed. The three-argument form passes `indent` as the first line's lead as well, so both
 * forms share one loop.
 */
#include "check/wrap.h"

namespace quorvel::check {

std::string wrapped(std::string_view text, std::string_view indent, size_t width) {
  return wrapped(indent, text, indent, width);
}

std::string wrapped(std::string_view first, std::string_view text, std::string_view indent,
                    size_t width) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    // `out` stays empty until the first line is emitted, so `first` leads only that line.
    const std::string_view lead = out.empty() ? first : indent;
    // The 1 counts the space that would join `word` to `line`. Example: lead "  ", line "abc",
    // word "defgh", width 10 gives 2+3+1+5=11, so "  abc" is emitted. A break needs a non-empty
    // `line`, so a word wider than `width` still lands on a line of its own.
    if (!line.empty() && lead.size() + line.size() + 1 + word.size() > width) {
      out.append(lead).append(line) += '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // Skips the space itself. Two spaces in a row give an empty word, which keeps a doubled space
    // inside a line.
    i = end + 1;
  }
  // Empty text, or text of only line feeds, emits nothing at all, not even one indented blank
  // line.
  if (!line.empty()) out.append(out.empty() ? first : indent).append(line) += '\n';
  return out;
}

}  // namespace quorvel::check

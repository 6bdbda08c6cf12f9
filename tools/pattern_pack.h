// The pattern pack of patterns/, built into the tool: one JSON document per
// kind of personal data or credential, with its patterns in the form a
// policy's regex backend takes them.
#pragma once

#include <span>
#include <string_view>

namespace quorvel::tools {

struct PackFile {
  std::string_view name;  // the file name, such as "email.json"
  std::string_view text;  // the file's content
};

// Every file of the pack, in file-name order.
std::span<const PackFile> pack_files();

}  // namespace quorvel::tools

// The member names of every strict record of a policy document, in declared
// order (the order of the array forms). The reader and the policy check both
// read records by these lists, so that they cannot disagree about a name.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel::policy::record_names {

template <size_t N>
using Names = std::array<std::string_view, N>;

inline constexpr Names<5> kBody{"masking", "mapping", "masking_rules", "mapping_rules", "pii_config"};
inline constexpr Names<11> kTracing{"enabled",
                                    "capture_all_nodes",
                                    "capture_inputs",
                                    "capture_outputs",
                                    "capture_timestamps",
                                    "capture_llm_metadata",
                                    "capture_cot",
                                    "capture_tool_calls",
                                    "capture_agent_transitions",
                                    "capture_human_overrides",
                                    "output_sink"};
inline constexpr Names<2> kMaskingRule{"pii_name", "strategy"};
inline constexpr Names<3> kMappingRule{"source_field", "pii_category", "strategy"};
inline constexpr Names<1> kPiiConfig{"backend"};

// Tagged records: the members after "type".
inline constexpr Names<2> kPartialMask{"preserve_prefix", "preserve_suffix"};
inline constexpr Names<1> kReplace{"with"};
inline constexpr Names<2> kHash{"algorithm", "salt_env"};
inline constexpr Names<1> kRegexBackend{"patterns"};
inline constexpr Names<2> kLlmBackend{"llm_url", "llm_config"};
inline constexpr Names<1> kSinkPath{"path"};

inline constexpr Names<2> kPattern{"name", "pattern"};
inline constexpr Names<4> kLlmConfig{"model", "system_prompt", "timeout_ms", "extra"};

}  // namespace quorvel::policy::record_names

// Small text helpers shared by the generated equality and hash functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// The lines of a generated function, each ended by a newline.
std::string join_lines(const std::vector<std::string>& lines);

// `inner` wrapped in `level` list annotations: ("int", 2) -> "list[list[int]]".
std::string wrap_in_lists(std::string inner, std::int64_t level);

}  // namespace kx

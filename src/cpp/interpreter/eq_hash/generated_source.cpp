// Small text helpers shared by the generated equality and hash functions.
#include "interpreter/eq_hash/generated_source.hpp"

namespace kx {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string wrap_in_lists(std::string inner, std::int64_t level) {
    for (std::int64_t k = 0; k < level; ++k) inner = "list[" + inner + "]";
    return inner;
}

}  // namespace kx

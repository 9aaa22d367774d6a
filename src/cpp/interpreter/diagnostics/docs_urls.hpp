// Links of the documentation site and the documentation note of a failed compile.
#pragma once

#include "host/host.hpp"

#include <string_view>

namespace kx {

inline constexpr std::string_view DOCS_BASE = "https://kestrix.example/docs";
inline constexpr std::string_view MORVEL_REFERENCE = "https://kestrix.example/docs/reference/language-reference/";
inline constexpr std::string_view TROUBLESHOOTING = "https://kestrix.example/docs/reference/troubleshooting/";

// Add the note "Morvel compilation failed. For the language rules and supported
// constructs, see <url>" to the exception `exc` unless an equal note is there,
// or its notes are no list.
void add_docs_note(nb::handle exc, std::string_view url = MORVEL_REFERENCE);

}  // namespace kx

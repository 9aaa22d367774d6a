/*
 * Spells parameter types as identifier-safe tokens and appends them to a base name, giving names
 * such as `f$Int$l1_Float`. The sanitizing step replaces any "$" inside a token, so a "$" after
 * the base name is a separator, and base_of can cut the name at the first one.
 */
#include "interpreter/type_mangling.hpp"

namespace kx {

namespace {

bool is_safe_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replace every character outside [A-Za-z0-9_] by "_". The text is UTF-8: a
// multi-byte character is one character and becomes one "_".
std::string make_identifier_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += is_safe_ascii(c) ? static_cast<char>(c) : '_';
            ++i;
            continue;
        }
        // The lead byte tells the length: 0xC3 announces 2 bytes, 0xE2 announces 3 and 0xF0
        // announces 4. A stray continuation byte or an invalid lead counts as a character of
        // length 1.
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        out += '_';
        // Skip the continuation bytes of this character (never past the end).
        std::size_t j = i + 1;
        while (j < text.size() && j < i + len && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
        i = j;
    }
    return out;
}

}  // namespace

std::string type_token_as(std::string_view runtime_text, const TypeInfo& t) {
    std::string core;
    if (t.is_ndarray())
        core = "nd_" + t.ndarray_dtype.value_or(std::string()) + "_r" + std::to_string(t.rank_or_default());
    else
        core = t.instance_type.empty() ? std::string(runtime_text) : t.instance_type;
    // Prefixes are put on from the inside out, list level, then const, then optional, so an
    // optional const list of Pt reads "o_c_l1_Pt".
    std::string token = t.list_level != 0 ? "l" + std::to_string(t.list_level) + "_" + core : core;
    if (t.const_flag()) token = "c_" + token;
    if (t.can_be_none) token = "o_" + token;
    return make_identifier_safe(token);
}

std::string type_token(const TypeInfo& t) { return type_token_as(runtime_name(t.runtime), t); }

std::string mangle(std::string_view base_name, const std::vector<TypeInfo>& param_specs) {
    std::string name(base_name);
    for (const TypeInfo& spec : param_specs) name += "$" + type_token(spec);
    return name;
}

std::string base_of(std::string_view mangled_name) {
    return std::string(mangled_name.substr(0, mangled_name.find('$')));
}

}  // namespace kx

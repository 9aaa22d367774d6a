/*
 * Builds type tokens from plain text fields, so that a TypeInfo and a record read from the host
 * pass through the same routine and get the same spelling. type_token copies a TypeInfo into those
 * fields, type_token_of assembles and sanitizes the token, and mangle joins the tokens to the base
 * name.
 */
#include "interpreter/type_model/type_mangling.hpp"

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
        // The bit masks read the character's length from its lead byte, so C3 A9 is taken as one
        // two-byte character and yields a single "_".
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

std::string type_token_of(const TokenFields& f) {
    std::string core;
    // The dtype and rank fields count for arrays alone; for other types they may hold anything
    // without changing the token.
    if (f.instance_type == kNDArrayName)
        core = "nd_" + f.dtype + "_r" + f.rank;
    else
        core = f.instance_type.empty() ? f.runtime : f.instance_type;
    std::string token = f.list_level != 0 ? "l" + std::to_string(f.list_level) + "_" + core : core;
    if (f.is_const) token = "c_" + token;
    if (f.can_be_none) token = "o_" + token;
    // Sanitizing comes last so that it also covers the class name, where a reserved prefix "KX!"
    // turns into "KX_".
    return make_identifier_safe(token);
}

std::string type_token(const TypeInfo& t) {
    return type_token_of(TokenFields{runtime_name(t.runtime), t.instance_type,
                                     t.ndarray_dtype.value_or(std::string()), std::to_string(t.rank_or_default()),
                                     t.list_level, t.const_flag(), t.can_be_none});
}

std::string mangle(std::string_view base_name, const std::vector<TypeInfo>& param_specs) {
    std::string name(base_name);
    for (const TypeInfo& param : param_specs) name += "$" + type_token(param);
    return name;
}

std::string_view base_of(std::string_view mangled_name) {
    // Without a "$" find returns npos, and substr then keeps the whole name.
    return mangled_name.substr(0, mangled_name.find('$'));
}

}  // namespace kx

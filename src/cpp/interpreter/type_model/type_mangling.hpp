// Registered function names: one identifier-safe token per parameter type,
// "base$tok1$tok2", and the base name of a registered name.
#pragma once

#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// "Int", "l1_Float", "o_c_l1_Pt", "nd_float64_r2", ...; every character outside
// [A-Za-z0-9_] becomes "_" (one per character, so a non-ASCII letter of k UTF-8
// bytes is still one "_").
std::string type_token(const TypeInfo& t);
// The fields a token is made of, as text where the token shows them as text.
struct TokenFields {
    std::string runtime;        // category text ("?" when a host record has none)
    std::string instance_type;  // class, enum or reserved name ("" for primitives)
    std::string dtype;          // array dtype text (arrays only)
    std::string rank;           // array rank text, "1" when absent (arrays only)
    std::int64_t list_level = 0;
    bool is_const = false;
    bool can_be_none = false;
};
// Token of fields read from a host record.
std::string type_token_of(const TokenFields& f);

// `base_name` unchanged without parameters, else base_name + "$" + token per
// parameter (the receiver is not among `param_specs`).
std::string mangle(std::string_view base_name, const std::vector<TypeInfo>& param_specs);

// The part of a registered name before the first "$" (the whole name without "$"),
// as a view into `mangled_name`.
std::string_view base_of(std::string_view mangled_name);

}  // namespace kx

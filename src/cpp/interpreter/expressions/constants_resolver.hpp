// Compile-time constants: numbers, Booleans and enum members that a name or a
// dotted path denotes in the module of the function being compiled, read once
// when the function is compiled and loaded like literals.
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// `a.b.c` -> ("a.b.c", "a"); `x` -> ("x", "x"); nullopt for anything that does
// not reduce to a chain of attributes on a plain name.
struct QualifiedName {
    std::string qualified_name;
    std::string base_name;
};
std::optional<QualifiedName> extract_qualified_name(nb::handle node);

// The base name alone (the `a` of `a.b.c`), without building the dotted path.
std::optional<std::string> chain_base_name(nb::handle node);

// An accepted constant: the value (bool, int or float) and, for an enum
// member, the member's enum type (its value is then the member's int value).
struct ResolvedConstant {
    nb::object value;
    std::optional<TypeInfo> enum_type;
};

// Look `name` (simple or dotted) up in the namespace of the function's module.
// nullopt when it denotes no accepted constant. The enum class of a member is
// registered (and validated) on first use; its refusal propagates.
std::optional<ResolvedConstant> try_resolve_module_constant(const std::string& name, ControlFlowContext& ctx);

// Resolve and emit: one LOAD_CONST in the current block and its temp, or
// nullopt (nothing emitted) when `name` is no accepted constant. `node` is the
// source node that stands for the constant; it anchors the range error.
std::optional<std::vector<std::int64_t>> try_compile_constant(nb::handle node, const std::string& name,
                                                              ControlFlowContext& ctx);

}  // namespace kx

namespace kx {

// The object that a simple or dotted name denotes in the namespace of the
// function's module (a simple name falls back to the built-ins), or None: a
// missing module, segment or attribute is a miss, never an error.
nb::object lookup_in_function_module(const std::string& name, const ControlFlowContext& ctx);

}  // namespace kx

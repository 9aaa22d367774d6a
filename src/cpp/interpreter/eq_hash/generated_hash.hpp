// Generated hashing: `deep_hash(x)` of a user object, an Int, Bool or Float, or
// a flat or nested list of these. A primitive scalar is mixed on the spot; every
// other operand becomes a call of a generated Morvel hash function, which folds
// exactly the fields that generated equality compares, so that equal values hash
// equally. The texts are executed into the program's synthetic hash module and
// registered through the driver like user code (see generated_eq.hpp).
#pragma once

#include "host/host.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/services/compile_expr.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

inline constexpr const char* kHashPrefix = "_kx_hash__";
inline constexpr const char* kHashBodyPrefix = "_kx_hash_body__";
inline constexpr const char* kListHashPrefix = "_kx_hash_list__";
inline constexpr const char* kListHashOptPrefix = "_kx_hash_list_opt__";

// "Int" -> "int", "Bool" -> "bool", "Float" -> "float"; nullopt otherwise.
std::optional<std::string> prim_name(const std::string& runtime);

// The fixed hash of None as a decimal literal: the value that the module
// `generated_hash` took from the modelling package when it was loaded.
std::string none_hash_literal();

// ---- names and texts ---------------------------------------------------------------------------------
std::string hash_list_base_name(const std::string& cls, bool elem_nullable);
std::string prim_list_base_name(const std::string& elem_name, std::int64_t level);
std::string hash_nested_list_base_name(const std::string& elem_name, std::int64_t level, bool elem_nullable);
std::string build_class_hash_source(const std::string& cname, const ClassQuestions& registry,
                                    const std::optional<std::string>& def_name = std::nullopt);
std::string build_hash_user_delegator_source(const std::string& cname, bool guarded);
std::string build_hash_guard_wrapper_source(const std::string& cname);
std::string build_list_hash_source(const std::string& cname, bool elem_nullable);
std::string build_prim_list_source(const std::string& elem_name, std::int64_t level);
std::string build_nested_list_hash_source(const std::string& elem_name, std::int64_t level, bool elem_nullable);

// ---- the hash chain and its list entry points -----------------------------------------------------
// ensure_hash_functions raises a ValueError met while the chain's functions
// are made and registered as the equality chain does (ensure_eq_functions);
// the list entry points catch nothing.
std::string ensure_hash_functions(const std::string& class_name, ControlFlowContext& ctx, nb::handle node,
                                  std::optional<bool> want_list);
std::string ensure_prim_list_fn(const std::string& elem_name, std::int64_t level, ControlFlowContext& ctx,
                                nb::handle node);
std::string ensure_prim_nested_fn(const NestedListSpec& spec, ControlFlowContext& ctx, nb::handle node);
std::string ensure_hash_nested_list_fn(const NestedListSpec& spec, ControlFlowContext& ctx, nb::handle node);

// ---- lowering of deep_hash ----------------------------------------------------------------------------
// `deep_hash(x)`: returns the list of the one Int result temp.
std::vector<std::int64_t> compile_deep_hash_call(nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx);
// The mix of 0 and the primitive scalar in `arg_temp` (runtime "Int", "Bool" or "Float").
std::vector<std::int64_t> emit_mix_of_temp(std::int64_t arg_temp, const std::string& runtime, nb::handle node,
                                           const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace kx

// The cast calls int(x), float(x) and bool(x): one CAST into a new temp of the
// target scalar type, never folded and never skipped.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;

// `cast_type` is "int", "float" or "bool". Returns [result temp]. Errors are
// ValueErrors laid out from ctx's function name, source lines and file name.
std::vector<std::int64_t> compile_cast_call(nb::handle node, const std::string& cast_type,
                                            const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The type of the value of the cast `cast_type`; none for a cast it does not know.
std::optional<TypeInfo> cast_result_type(const std::string& cast_type);

}  // namespace kx

// Generator.choice on both generator kinds: `g.choice(a)` and
// `g.choice(a, p=...)` draw one element of `a` (an int range, a list, a list
// of lists, or a one-dimensional float32/float64/int64 array), weighted by `p`
// when given. The call is one CALL_BI named after the receiver's type, the
// kind of `a` and the kind of `p`:
//   g.choice(5)             -> "KX!Generator.choice_i"            (Int)
//   g.choice(xs, p=ws)      -> "KX!KXNativeGenerator.choice_lf_plf" (Float)
// size=, replace=, axis= and shuffle= are refused whenever they are written.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;

// The refused keywords with their messages (shown after "Generator.choice(): "),
// in the order size, replace, axis, shuffle.
struct ChoiceForbiddenKeyword {
    std::string_view name;
    std::string_view message;
};
const std::vector<ChoiceForbiddenKeyword>& choice_forbidden_keywords();

// `choice` on a receiver of instance type "KX!Generator" or
// "KX!KXNativeGenerator" already compiled into `obj_temp`; returns [result].
std::vector<std::int64_t> compile_generator_choice_call(nb::handle node, const std::string& instance_type,
                                                        std::int64_t obj_temp, const CompileExpr& compile_expr,
                                                        ControlFlowContext& ctx);

// The one temp of a compiled `a` or `p` (`temps` is nullopt when the callback
// gave no list); any other count is refused at `call_node` with
// "Generator.choice(): argument must yield exactly one value, got <n>".
std::int64_t choice_single_temp(const std::optional<std::vector<std::int64_t>>& temps, nb::handle call_node,
                                const ControlFlowContext& ctx);

// The suffix of an accepted `a` ("i", "li", "lb", "le", "lf", "lo", "ll",
// "af32", "af64", "ai64") with the type of the drawn element; nullopt for a
// type that is no accepted form.
std::optional<std::pair<std::string, TypeInfo>> choice_a_dispatch(const TypeInfo& a_type);
// "plf", "paf32" or "paf64" for an accepted `p`; nullopt otherwise.
std::optional<std::string> choice_p_suffix(const TypeInfo& p_type);

bool choice_is_list_float_p(const TypeInfo& t);                       // a flat list of Float
bool choice_is_ndarray_of(const TypeInfo& t, std::string_view dtype);  // a rank-1 array of `dtype`

}  // namespace kx

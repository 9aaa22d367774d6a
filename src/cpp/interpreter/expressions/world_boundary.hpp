// The gate of every call into a separate-world object (a world method call
// through a receiver other than the method's own `self`, and the constructor of
// a world class). Before any argument is compiled it finds the top-level
// `clone(x)` arguments whose boundary copy can stand for the clone and fuses
// them (the binder then compiles `x` alone), admits or refuses every written
// argument by its parameter's declared type, and admits or refuses the
// declared results of a world method. It emits nothing and keeps no state; the
// binder's callback from world_argument_compiler compiles the clones whose
// fusion waits on the value of `x`.
//
// Usage (after parse_call_arguments, before bind_arguments):
//   WorldCloneFusion f = fuse_world_clone_args(params_without_receiver, args, ctx);
//   check_world_boundary_args(params_without_receiver, f, ctx, node, "world method 'Sim.step'");
//   check_world_return_types("Sim.step", ctx, node);
//   bind_arguments(params_without_receiver, args, world_argument_compiler(f, compile_expr, ctx), ...);
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/services/compile_expr.hpp"
#include "interpreter/type_model/types.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;

// True iff `node` is a call of the modelling package's `clone` (by the
// identity of the object its callee name denotes in the function's module)
// with exactly one positional argument and no keywords.
bool is_clone_call(nb::handle node, const ControlFlowContext& ctx);

struct WorldCloneFusion {
    // Parameter (or keyword) names whose argument was written as clone(...).
    std::set<std::string> cloned;
    // Parameter (or keyword) name -> the node that binds it after fusion: the
    // inner expression of a fused clone, else the argument as written.
    std::vector<std::pair<std::string, nb::object>> node_by_param;
    nb::handle node_for(std::string_view name) const;
    // The clones left in the call whose fusion waits on the value of their
    // inner expression (the parameter reaches arrays, all of them const):
    // fused where that value fits the parameter as it is and, shared, cannot
    // be told from a copy (a const array handed on, a fresh array), and
    // compiled as real clones otherwise.
    struct Pending {
        nb::object clone_call;
        TypeInfo param_type;
    };
    std::vector<Pending> pending;
};

// Marks every top-level clone(x) argument as cloned and replaces it by x in
// `args` itself, unless its boundary copy could be told apart from the clone:
// when the parameter's type is or reaches an ndarray that may change, or when
// another argument of the call holds a call other than clone (which could
// change the value before the copy is taken at dispatch). A clone that is not
// fused is compiled in its place as a real clone; it still counts as cloned.
// Where the parameter reaches only const arrays, x can stand for the clone
// only as a const (or fresh) value: that clone stays in `args` and is recorded
// as pending.
WorldCloneFusion fuse_world_clone_args(const std::vector<ParamSpec>& params, CallArguments& args,
                                       ControlFlowContext& ctx);

// The binder's callback for a world call's arguments: `compile_expr`, except
// that a pending clone of `fusion` compiles its inner expression and keeps
// that value where it fits the parameter, else clones it there (the records
// of the clone compiled whole). `fusion` must outlive the callback.
CompileExpr world_argument_compiler(const WorldCloneFusion& fusion, const CompileExpr& compile_expr,
                                    ControlFlowContext& ctx);

// Admits each parameter with a written argument by the crossing rules, or
// raises for the first refused one, at its argument's node. `target_desc` is
// "world method '<C.m>'" or "world constructor '<C>'".
void check_world_boundary_args(const std::vector<ParamSpec>& params, const WorldCloneFusion& fusion,
                               ControlFlowContext& ctx, nb::handle call_node, std::string_view target_desc);

// Admits the declared results of the world method `qualified_name` (numbers,
// booleans, enums, ndarrays), or raises at the call node.
void check_world_return_types(std::string_view qualified_name, const ControlFlowContext& ctx, nb::handle call_node);

}  // namespace kx

// Binding the arguments of a call to a fixed list of formal parameters: the
// record of one parameter (ParamSpec), the split of a call into positional
// nodes and keywords, and the binder that compiles the arguments, loads the
// declared defaults of the parameters left out and fits every value to its
// parameter's type.
//
// Usage from a call compiler (parse_call_arguments lives in expressions/call_helpers):
//   CallArguments args = parse_call_arguments(node, CallSite::of(ctx), "Function 'f'");
//   std::vector<TempId> temps = bind_arguments(params, args, compile_expr, ctx, CallSite::of(ctx), node);
//   ... emit the call with `temps` (one per parameter, in parameter order).
#pragma once

#include "host/host.hpp"
#include "interpreter/diagnostics/shown_file.hpp"
#include "interpreter/intake/default_validator.hpp"
#include "interpreter/services/compile_expr.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;
class Instruction;

using TempId = std::int64_t;

// One formal parameter as the call compilers see it.
struct ParamSpec {
    std::string name;          // keyword arguments match it; messages quote it
    TypeInfo type_info;        // every argument bound to it is fitted to this type
    DefaultValue default_value;  // has_default and the validated value
};

// Keyword name -> value node, in source order; a name given twice keeps its
// first place and its last value (the semantics of the host's dict).
class KeywordNodes {
public:
    void set(std::string name, nb::object value);
    nb::object* find(std::string_view name);
    const nb::object* find(std::string_view name) const;
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<std::pair<std::string, nb::object>> items_;
};

// The split of one call: positional argument nodes exactly as written (a
// starred one included) and the named keywords.
struct CallArguments {
    std::vector<nb::object> positional;
    KeywordNodes keywords;
};

// Where the errors of a call are laid out (the function being compiled), and
// the optional hook applied to an instruction record before it is added.
struct CallSite {
    std::string func_name;
    nb::object source_lines;  // list of str, or None
    ShownFile filename;
    std::function<void(Instruction&)> apply_labels;  // empty: none

    static CallSite of(const ControlFlowContext& ctx);
    std::string format(nb::handle node, std::string_view message) const;
    [[noreturn]] void error(nb::handle node, std::string_view message) const;
};

// Bind the split arguments to `params` and return one fitted temp per
// parameter, in parameter order. Every argument is compiled (positional ones,
// then keyword values in source order) before any is bound; a parameter left
// out takes its declared default. The binder's own refusals are laid out at
// `call_node`; a fitting failure at the argument's node. With `read_only_lists`
// (a callee that never changes its list arguments) a const list also binds to
// a list parameter that is otherwise of its type.
std::vector<TempId> bind_arguments(const std::vector<ParamSpec>& params, const CallArguments& args,
                                   const CompileExpr& compile_expr, ControlFlowContext& ctx, const CallSite& site,
                                   nb::handle call_node, bool read_only_lists = false);

// Load one default value into a new temp of the current block: LOAD_NONE_REF
// (typed as the None marker), LOAD_EMPTY_LIST (the [] marker) or LOAD_CONST
// (typed `expected_type_info`). Any other value is a bare ValueError.
TempId load_default(const DefaultValue& default_value, const TypeInfo& expected_type_info, ControlFlowContext& ctx);

}  // namespace kx

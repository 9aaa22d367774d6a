// Bare names read as values: parameters, variables of the visible scopes,
// then compile-time constants of the function's module.
#pragma once

#include "host/host.hpp"
#include "interpreter/diagnostics/shown_file.hpp"
#include "interpreter/records/result_temps.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;
class ExpressionCompiler;

// A `Name` node in reading position. Parameters and variables give their own
// temp (nothing emitted); a module constant gives one LOAD_CONST. A name that
// the function binds anywhere in its body is local to the whole function and
// never resolves to a module constant; read before its assignment it gets the
// retired-variable or undefined-variable error.
ResultTemps compile_name(nb::handle node, ExpressionCompiler& compiler);

// The same lookup with its sources given one by one: the parameter and
// variable lookups (an empty variable lookup is skipped), the facts that error
// texts quote, and a context that may be null (then neither constants nor
// retired variables are considered).
using NameTempLookup = std::function<std::optional<std::int64_t>(const std::string&)>;
struct NameErrorFacts {
    std::string func_name;
    nb::object source_lines;  // host list of str
    ShownFile filename;
};
std::vector<std::int64_t> compile_name(nb::handle node, const NameTempLookup& parameter,
                                       const NameTempLookup& variable, const NameErrorFacts& facts,
                                       ControlFlowContext* ctx);

// Whether the function binds `name` anywhere in its body (assignment,
// augmented or annotated assignment, `for` target): its local names as the
// host compiled them. False when the function object is unknown.
bool is_bound_in_function_body(const std::string& name, const ControlFlowContext& ctx);

// A parameter or a variable visible now.
bool check_name_exists_in_scope(const std::string& name, const ControlFlowContext& ctx);

// A name that can never denote a module constant here: a parameter, a visible
// variable, or a name bound anywhere in the body.
bool is_local_name(const std::string& name, const ControlFlowContext& ctx);

// A name the function uses anywhere: a local name (is_local_name), or one its
// code reads from its module, the built-ins or an enclosing function (the
// code's co_names that the module or the built-ins hold, since co_names holds
// the names of the attributes it reads as well, and co_freevars). A note that
// writes a new variable takes a name that is none of these: a field called
// `items` leaves the name `items` free.
bool is_named_in_function(const std::string& name, const ControlFlowContext& ctx);

// The names of the function that a note asks of: its code's names and its
// module's namespace, each read at the first question that needs it and kept
// for the note's next ones. The context must outlive it.
class FunctionNames;
using NoteNames = std::shared_ptr<FunctionNames>;
NoteNames note_names(const ControlFlowContext& ctx);

// The names for the new variables of a note's form, asked for one at a time
// by a base ("ok"): the base, then the base followed by 1, 2, ..., none of
// which the function uses (is_named_in_function) or `node` names, and none
// given twice.
std::function<std::string(std::string_view base)> new_variable_names(nb::handle node, const NoteNames& names);

// Whether a name the function reads denotes a value of its module (a module,
// a class, a constant) rather than a variable or parameter of the function,
// asked of names one at a time.
std::function<bool(std::string_view name)> module_name_test(const NoteNames& names);

// Those of the built-ins `builtins` that the function's names hide, so that a
// call of one there calls something else: the function binds the name (a
// parameter, a variable, a name of an enclosing function) or its module holds
// one. A form that calls a built-in asks before it writes the call.
std::vector<std::string> hidden_builtins(std::initializer_list<const char*> builtins, const NoteNames& names);
// Whether the function's names hide the built-in `builtin` (as hidden_builtins).
bool builtin_hidden(std::string_view builtin, const NoteNames& names);

// The class `cls` as the function's code can name it: a name of its module
// bound to the class (the class's own name first), or bound to a module or a
// class that holds it, followed by the rest of its qualified name (`m.Order`,
// `Outer.Inner`), the fewest parts first; each read back in the module's
// namespace as the front end reads an annotation, and kept only where it
// gives the class. A name that the function binds, or that `taken` says a
// form has given to a variable of its own, is passed over. None where no name
// of the module reaches the class.
std::optional<std::string> class_named_in_function(nb::handle cls, const std::function<bool(std::string_view)>& taken,
                                                   const NoteNames& names);

// How the function's code names the type of a list in an annotation: `list`,
// unless its annotations write typing.List or its names hide the built-in
// (hidden_builtins), where it is a name of its module bound to typing.List
// (`List`, `L`), or else one bound to the module typing followed by `.List`
// (`typing.List`); a name the function binds is passed over. None where no
// name of the module reaches typing.List then.
std::optional<std::string> list_named_in_function(const NoteNames& names);

// The value the function's module holds under `name`, where the function
// reads the name from its module (its body binds no such name) and the value
// is no module, class or function; nothing otherwise.
std::optional<nb::object> module_held_value(const std::string& name, const ControlFlowContext& ctx);

// The note for an assignment to the field `field` of the object the
// function's module holds under `name` (`PARAMS.beta = x`): pass the object
// as a parameter. Nothing when the module holds no such object there.
std::optional<std::string> module_field_assigned_note(const std::string& name, const std::string& field,
                                                      const ControlFlowContext& ctx);

}  // namespace kx

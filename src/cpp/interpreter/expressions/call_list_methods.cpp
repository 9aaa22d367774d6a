#include "interpreter/expressions/call_list_methods.hpp"
#include "host/ast_view.hpp"
#include "host/class_access.hpp"
#include "host/first_use.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/services/statement_form.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

namespace {

using TempList = std::vector<std::int64_t>;

// One row per method: its parameter (none or one) and its fixed refusals.
struct ListMethodRow {
    const char* name;
    bool mutating;
    const char* param;        // the one positional parameter, or null
    Diag count_error;  // {0} the method's name, {1} the number of positional arguments
    Diag keyword_error;  // {0} the method's name
};

constexpr ListMethodRow kListMethods[] = {
    {"append", true, "value", Diag::list_method_takes_one_argument, Diag::list_method_no_keyword_arguments},
    {"copy", false, nullptr, Diag::list_method_takes_no_arguments, Diag::list_method_takes_no_arguments},
    {"sort", true, nullptr, Diag::list_method_takes_no_arguments, Diag::list_method_takes_no_arguments},
    {"clear", true, nullptr, Diag::list_method_takes_no_arguments, Diag::list_method_takes_no_arguments},
    {"extend", true, "other", Diag::list_method_takes_one_argument, Diag::list_method_no_keyword_arguments},
    {"pop", true, nullptr, Diag::list_pop_takes_no_arguments, Diag::list_pop_takes_no_arguments},
};

const ListMethodRow* find_method(const std::string& name) {
    for (const ListMethodRow& row : kListMethods)
        if (name == row.name) return &row;
    return nullptr;
}

// A row's refusal for method `row.name` given `n` positional arguments (a text
// without the count leaves it out).
DeferredText refusal(Diag d, const ListMethodRow& row, std::size_t n) {
    const std::string count = std::to_string(n);
    const std::array<std::string_view, 2> args{row.name, count};
    return DeferredText::of_row(d, args);
}

// The argument check of every method: a `**` mapping, then any keyword, then
// too many positional arguments, each refused at the call. Returns the
// positional argument nodes.
std::vector<nb::object> check_arguments(nb::handle node, const ListMethodRow& row, ControlFlowContext& ctx) {
    std::vector<std::string> params;
    if (row.param != nullptr) params.emplace_back(row.param);
    const std::size_t given = nb::len(nb::object(ast::field(node, KX_NAME("args"))));
    NamedCallArguments bound = resolve_named_call_arguments(
        node, CallSite::of(ctx), "list." + std::string(row.name) + "()", params, {},
        static_cast<std::int64_t>(params.size()), refusal(row.count_error, row, given), false,
        refusal(row.keyword_error, row, given));
    return std::move(bound.positional);
}

// The one argument of append and extend ("takes exactly 1 argument, but 0
// were given" when it is missing).
nb::object sole_argument(nb::handle node, const ListMethodRow& row, ControlFlowContext& ctx) {
    std::vector<nb::object> positional = check_arguments(node, row, ctx);
    if (positional.size() != 1) ctx.error(node, refusal(row.count_error, row, positional.size()).str());
    return positional.front();
}

TempList compile_list_append(nb::handle node, const ListMethodRow& row, const TypeInfo& list_type,
                             std::int64_t list_temp, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object arg = sole_argument(node, row, ctx);
    const TempList temps = compile_expr(arg);
    if (temps.size() != 1) ctx.error(arg, diag_text<Diag::list_append_requires_single_value>());
    if (!ctx.temp_types.contains(temps.front())) ctx.error(arg, diag_text<Diag::cannot_determine_type_value_to>());
    const std::int64_t value =
        handle_typemismatch_if_needed(temps.front(), list_element_type(list_type), ctx, arg, "list.append() argument");
    ctx.add_instruction(
        Instruction(Opcode::LIST_APPEND).set(Operand::list_temp, list_temp).set(Operand::value_temp, value));
    return {};
}

TempList compile_list_copy(nb::handle node, const ListMethodRow& row, const TypeInfo& list_type,
                           std::int64_t list_temp, ControlFlowContext& ctx) {
    check_arguments(node, row, ctx);
    return emit_list_copy(list_type, list_temp, ctx);
}

TempList compile_list_sort(nb::handle node, const ListMethodRow& row, const TypeInfo& list_type,
                           std::int64_t list_temp, ControlFlowContext& ctx) {
    check_arguments(node, row, ctx);
    const SortableListCategory sortable = sortable_list_category(list_type, ClassQuestions(ctx));
    if (!sortable.category)
        ctx.error(node, diag_text<Diag::list_sort_cannot_sort>(format_type_info(list_type),
                                                               sortable.reason.value_or("")));
    // The backend writes one placeholder result that nothing reads.
    TypeInfo placeholder = list_type;
    placeholder.is_const.reset();
    generate_call_bi_instruction("sort_" + *sortable.category, {placeholder}, {list_temp}, ctx);
    return {};
}

TempList compile_list_clear(nb::handle node, const ListMethodRow& row, std::int64_t list_temp,
                            ControlFlowContext& ctx) {
    check_arguments(node, row, ctx);
    ctx.add_instruction(Instruction(Opcode::LIST_CLEAR).set(Operand::list_temp, list_temp));
    return {};
}

TempList compile_list_extend(nb::handle node, const ListMethodRow& row, const TypeInfo& list_type,
                             std::int64_t list_temp, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object arg = sole_argument(node, row, ctx);
    const TempList temps = compile_expr(arg);
    // The host's own one-value unpacking texts, without source context (the
    // statement's location note places them).
    if (temps.empty()) host::raise_value_error(diag_text<Diag::list_element_unpack_none>());
    if (temps.size() > 1)
        host::raise_value_error(diag_text<Diag::list_element_unpack_many>(std::to_string(temps.size())));
    const TempInfo* found = ctx.temp_types.find(temps.front());
    if (found == nullptr) ctx.error(arg, diag_text<Diag::cannot_determine_type_list_extend>());
    if (!is_list(*found) && !is_empty_list_signalling_value(*found))
        ctx.error(arg, diag_text<Diag::list_extend_requires_list_argument>(format_type_info(*found)));
    const std::int64_t other =
        handle_typemismatch_if_needed(temps.front(), list_type, ctx, arg, "list.extend() argument");
    ctx.add_instruction(
        Instruction(Opcode::LIST_EXTEND).set(Operand::list_temp, list_temp).set(Operand::other_temp, other));
    return {};
}

// The integer value of a constant index, signed or not (`-2`), as the host's
// ast.literal_eval gives it; none for any other index, or for one that 64
// bits do not hold. Only an integer constant, under a sign or not, is a
// constant index, and literal_eval takes each such node.
std::optional<std::int64_t> constant_index(nb::handle index) {
    nb::object constant = nb::borrow(index);
    if (ast::kind(constant) == ast::Kind::UnaryOp) {
        const ast::Kind sign = ast::kind(ast::field(constant, KX_NAME("op")));
        if (sign != ast::Kind::USub && sign != ast::Kind::UAdd) return std::nullopt;
        constant = ast::field(constant, KX_NAME("operand"));
    }
    if (ast::kind(constant) != ast::Kind::Constant || !PyLong_CheckExact(ast::field(constant, KX_NAME("value")).ptr()))
        return std::nullopt;
    nb::object value = host::module_attr("ast", "literal_eval")(index);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) return std::nullopt;
    return number;
}

// How the loop of the steps that take an item names the position it skips:
// a constant, a constant counted from the end (`len(rest) - 2`), or an index
// that may be negative (`i % len(rest)`).
enum class Skipped { Constant, FromEnd, Modulo };

// How the loop of the steps walks the copy: by position, `for k in
// range(len(rest))`; or, where the function's names hide either built-in (it
// or its module binds `range` or `len`), with counts of its own, which call
// nothing: the position counted in `k` as the loop walks the items, and,
// where the position to skip is counted from the end, the number of items
// counted first.
enum class Walk { ByPosition, Counted };

// The parts of the steps, each a letter marked (form::marked) in the text
// the host prints for them: the list (L), the index (I), the item (T), the
// copy (R), the position (K) and the number of the skipped position (C); in
// the steps that count, the number of items of the copy (N) and each item
// the loops walk (X).
std::string part(char letter) { return form::marked(std::string_view(&letter, 1)); }

// The test that keeps a position of the copy, with its parts marked:
// `k != 0`, `k != len(rest) - 2`, `k != i % len(rest)`, or, in the steps
// that count, `k != count - 2`, `k != i % count`.
nb::object kept_position(Skipped skipped_kind, Walk walk) {
    nb::object length = walk == Walk::Counted
                            ? form::name(part('N'))
                            : form::call(form::name("len"), form::list_of({form::name(part('R'))}));
    nb::object skipped;
    switch (skipped_kind) {
        case Skipped::Constant: skipped = form::name(part('C')); break;
        case Skipped::FromEnd:
            skipped = ast::new_node(ast::Kind::BinOp, length, ast::new_node(ast::Kind::Sub), form::name(part('C')));
            break;
        case Skipped::Modulo:
            skipped = ast::new_node(ast::Kind::BinOp, form::name(part('I')), ast::new_node(ast::Kind::Mod), length);
            break;
    }
    return ast::new_node(ast::Kind::Compare, form::name(part('K')), form::list_of({ast::new_node(ast::Kind::NotEq)}),
                         form::list_of({skipped}));
}

// `for <X> in <R>:` with `body`, in the steps that count.
nb::object walk_of_copy(nb::list body) {
    return form::with_line(
        ast::new_node(ast::Kind::For, form::name(part('X')), form::name(part('R')), body, nb::list()));
}

// `name += 1`.
nb::object counted_up(const std::string& name) {
    return ast::new_node(ast::Kind::AugAssign, form::name(name), ast::new_node(ast::Kind::Add), form::constant(1));
}

// The steps that take an item, with their parts marked, as the host's
// ast.unparse prints them.
std::string steps_printed(Skipped skipped_kind, Walk walk) {
    nb::object list = form::name(part('L'));
    nb::object index = form::name(part('I'));
    const std::string rest = part('R');
    const std::string position = part('K');
    nb::list steps;
    steps.append(form::with_line(form::assign(part('T'), ast::new_node(ast::Kind::Subscript, list, index))));
    steps.append(form::with_line(form::assign(rest, form::method_call(list, "copy", nb::list()))));
    steps.append(form::statement(form::method_call(list, "clear", nb::list())));
    if (walk == Walk::ByPosition) {
        nb::object length = form::call(form::name("len"), form::list_of({form::name(rest)}));
        nb::object kept = ast::new_node(ast::Kind::Subscript, form::name(rest), form::name(position));
        nb::object keep = form::statement(form::method_call(list, "append", form::list_of({kept})));
        nb::object body =
            ast::new_node(ast::Kind::If, kept_position(skipped_kind, walk), form::list_of({keep}), nb::list());
        steps.append(form::with_line(ast::new_node(ast::Kind::For, form::name(position),
                                                   form::call(form::name("range"), form::list_of({length})),
                                                   form::list_of({body}), nb::list())));
    } else {
        if (skipped_kind != Skipped::Constant)
            for (nb::handle statement : form::items_counted(part('N'), part('X'), form::name(part('R'))))
                steps.append(statement);
        steps.append(form::with_line(form::assign(position, form::constant(0))));
        nb::object keep = form::statement(form::method_call(list, "append", form::list_of({form::name(part('X'))})));
        nb::object body =
            ast::new_node(ast::Kind::If, kept_position(skipped_kind, walk), form::list_of({keep}), nb::list());
        steps.append(walk_of_copy(form::list_of({body, counted_up(position)})));
    }
    return ast::unparse(ast::new_node(ast::Kind::Module, steps, nb::list()));
}

// The steps of each kind are printed once, the first time a note needs them.
constinit host::BuiltOnce<std::string> g_steps_constant{"steps that take an item at a constant"};
constinit host::BuiltOnce<std::string> g_steps_from_end{"steps that take an item counted from the end"};
constinit host::BuiltOnce<std::string> g_steps_modulo{"steps that take an item at an index"};
constinit host::BuiltOnce<std::string> g_counted_constant{"counting steps that take an item at a constant"};
constinit host::BuiltOnce<std::string> g_counted_from_end{"counting steps that take an item counted from the end"};
constinit host::BuiltOnce<std::string> g_counted_modulo{"counting steps that take an item at an index"};

const std::string& steps_text(Skipped kind, Walk walk) {
    auto build = [kind, walk] { return new std::string(steps_printed(kind, walk)); };
    const bool counted = walk == Walk::Counted;
    switch (kind) {
        case Skipped::Constant: return *(counted ? g_counted_constant : g_steps_constant).get(build);
        case Skipped::FromEnd: return *(counted ? g_counted_from_end : g_steps_from_end).get(build);
        case Skipped::Modulo: break;
    }
    return *(counted ? g_counted_modulo : g_steps_modulo).get(build);
}

// Whether the steps that take an item may write `list` wherever they read it:
// a name, or an attribute of one (`q.items`), which their clear and appends
// do not rebind.
bool names_the_list(nb::handle list) {
    nb::object n = nb::borrow(list);
    while (ast::kind(n) == ast::Kind::Attribute) n = ast::field(n, KX_NAME("value"));
    return ast::kind(n) == ast::Kind::Name;
}

// What the steps that take the item at `index` of `list` read and how they
// name each part, decided once for a form and for a note in words alike: the
// item read into a new variable, the list copied, cleared and filled again
// with the items of the copy but that one. An index that is not fixed
// (is_fixed) is read into a new variable first, once, since the steps read it
// twice. The steps write the list four times: a list that is more than a name
// or an attribute of one (`g[0]`, `qs.pop()`) is read into a new variable
// first, since the steps may change what it reads, and so is a list where the
// index's read, which goes between Python's read of the list and the steps,
// runs code that may change what it denotes (reads_first); Python reads the
// list before the index. The position the loop skips is counted from the
// front: a constant counted from the end as `len(rest) - 2`, an index that
// may be negative as `i % len(rest)` (the read before it raised IndexError for
// an index out of range). `index_value` is the index's constant value
// (constant_index).
struct PopSteps {
    std::string list_variable;   // the variable the list is read into; empty where it is not
    std::string list;            // the list as the steps name it
    std::string index_variable;  // the variable the index is read into; empty where it is not
    std::string index;           // the index as the steps name it
    std::string item, rest, position;
    Skipped skipped = Skipped::Modulo;
    std::string number;  // the digits of a constant position
    Walk walk = Walk::ByPosition;
    std::string count;   // the number of items, in steps that count it; empty where they do not
    std::string walked;  // each item the loops walk, in steps that count

    // `marked` (a text with parts marked) with each part put in. Each part
    // stands where a name may stand and prints as a name does there: a name
    // or a constant with or without its sign (`-i % len(rest)` reads `(-i) %
    // len(rest)`), an attribute of a name, the digits of a position.
    std::string with_parts(std::string_view marked) const {
        return form::set_in(marked, [&](std::string_view letter) -> std::string {
            switch (letter.empty() ? '\0' : letter.front()) {
                case 'L': return list;
                case 'I': return index;
                case 'T': return item;
                case 'R': return rest;
                case 'K': return position;
                case 'C': return number;
                case 'N': return count;
                case 'X': return walked;
                default: host::raise_assertion_error("an unknown part in the steps that take an item");
            }
        });
    }
};

PopSteps pop_steps(nb::handle list_node, nb::handle index_node, std::optional<std::int64_t> index_value, Walk walk,
                   FormWriter& writer, ExpressionQuestions& questions) {
    PopSteps steps;
    if (!names_the_list(list_node) || writer.reads_first(list_node, writer.runs_code(index_node))) {
        steps.list_variable = writer.new_name("items");
        steps.list = steps.list_variable;
    } else {
        steps.list = questions.text(list_node);
    }
    if (!writer.is_fixed(index_node)) {
        steps.index_variable = writer.new_name("i");
        steps.index = steps.index_variable;
    } else {
        steps.index = questions.text(index_node);
    }
    steps.item = writer.new_name("item");
    steps.rest = writer.new_name("rest");
    steps.position = writer.new_name("k");
    steps.skipped = !index_value ? Skipped::Modulo : *index_value >= 0 ? Skipped::Constant : Skipped::FromEnd;
    if (index_value) steps.number = std::to_string(*index_value >= 0 ? *index_value : -*index_value);
    steps.walk = walk;
    if (walk == Walk::Counted) {
        if (steps.skipped != Skipped::Constant) steps.count = writer.new_name("count");
        steps.walked = writer.new_name("x");
    }
    return steps;
}

// The steps that take the item at `index` of `list` in a note's form, into
// `block`: the reads the steps make first (pop_steps), then the steps, which
// are the same lines for every list: the host prints them once, with a mark
// for each part, and each note puts in its parts. Returns the item's
// variable; puts the list's in `list_variable` where it reads the list into
// one.
nb::object pop_index_steps(nb::handle list_node, nb::handle index_node, std::optional<std::int64_t> index_value,
                           Walk walk, FormWriter& writer, ExpressionQuestions& questions, nb::list& block,
                           std::string& list_variable) {
    const PopSteps steps = pop_steps(list_node, index_node, index_value, walk, writer, questions);
    if (!steps.list_variable.empty()) block.append(form::assign(steps.list_variable, list_node));
    if (!steps.index_variable.empty()) block.append(form::assign(steps.index_variable, index_node));
    list_variable = steps.list_variable;
    block.append(form::printed_lines(steps.with_parts(steps_text(steps.skipped, steps.walk))));
    return form::name(steps.item);
}

// The same steps in words, for a note that cannot write the statement: each
// read the steps make first said as such, in Python's order, and each step
// with the code it runs, which walks the copy by position. A list read into
// a variable that `read_before` says the note has read already is not read
// again.
std::string pop_steps_in_words(const PopSteps& steps, nb::handle list_node, nb::handle index_node,
                               ExpressionQuestions& questions, bool read_before) {
    std::string reads;
    if (!steps.list_variable.empty() && !read_before)
        reads += diag_text<Diag::note_list_pop_read_list>(steps.list_variable, questions.text(list_node));
    if (!steps.index_variable.empty())
        reads += diag_text<Diag::note_list_pop_read_index>(steps.index_variable, questions.text(index_node));
    const std::string kept = steps.with_parts(ast::unparse(kept_position(steps.skipped, steps.walk)));
    return diag_text<Diag::note_list_pop_steps_words>(reads, steps.item, steps.list, steps.index, steps.rest,
                                                      steps.position, kept);
}

// A copy of `expr` (the host's copy.deepcopy) with each call of `pop` with
// one argument in it written as the call without it: what each such pop
// becomes, as its own note writes it, has the type of the list's item.
nb::object pops_taken_last(nb::handle expr) {
    nb::object copied = host::module_attr("copy", "deepcopy")(expr);
    const nb::list nodes(host::module_attr("ast", "walk")(copied));
    for (nb::handle node : nodes) {
        if (ast::kind(node) != ast::Kind::Call || nb::len(ast::field(node, KX_NAME("args"))) != 1) continue;
        nb::object func = ast::field(node, KX_NAME("func"));
        if (ast::kind(func) == ast::Kind::Attribute && ast::str_field(func, KX_NAME("attr")) == "pop")
            nb::setattr(node, "args", nb::list());
    }
    return copied;
}

// The type the compiler gives `value`, compiled as an argument is; none
// where it gives more or less than one value, or refuses `value` or a part of
// it in its own right. What is compiled here is never used: the pop's refusal
// follows at once.
std::optional<TypeInfo> compiled_type(nb::handle value, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    try {
        const TempList temps = compile_expr(value);
        const TempInfo* type = temps.size() == 1 ? ctx.temp_types.find(temps.front()) : nullptr;
        if (type == nullptr) return std::nullopt;
        return *type;
    } catch (nb::python_error& e) {
        if (!host::is_refusal(e)) throw;
        return std::nullopt;
    }
}

// The types `types`, each once, in their order, as the compiler's messages
// name them (`list[Int]`, `Bool`, `Object(Box)`).
std::vector<std::string> kinds_of(const std::vector<TypeInfo>& types) {
    std::vector<std::string> kinds;
    for (const TypeInfo& type : types) {
        std::string kind = format_type_info(type);
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
    }
    return kinds;
}

// `items` joined as choices: "a", "a or b", "a, b or c".
std::string either(const std::vector<std::string>& items) {
    std::string joined;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k != 0) joined += k + 1 == items.size() ? " or " : ", ";
        joined += items[k];
    }
    return joined;
}

// The note on `xs.pop(i)`: the statement that holds it written with the steps
// that take the item at the index instead, with the user's own list and index
// (services/statement_form writes the statement); a note that says to write
// xs.pop() when the index is -1. Where no form can be written (the pop stands
// in a comprehension, say), the note says the same steps in words, to be
// done where the pop stands. The note ends with advice to take items from
// the end of a list kept in reverse order. A list that writing again reads
// again (a name, an attribute, an item: it runs no code) is named as written
// throughout. A list that runs code to be read (`make_list()`, an item read
// through the model's __getitem__) gives another list each time, or runs the
// code again: the note begins with reading it into a variable once, the one
// the steps read it into, and names that variable wherever it names the list
// after. The variable for the value of a conditional expression that holds
// the pop is declared with the type of that value, each pop in it written as
// its note writes it, which has the type of the list's item; an object's
// class, or that of the objects of a list, as the function's module names it
// (class_named_in_function). Where no name reaches the class, the words say
// so. Where the function's names
// hide `range` or `len`, a form's steps count instead of calling them, and
// the words, which call them, say what to rename first.
// `index_type` is the type of the one index, compiled before; only an index
// that is one integer gets a note: a call with more than one argument, a
// starred one or a keyword (which Python's list.pop() refuses too), or an
// index of another type, gets none. Kept out of the frame of the list
// method's compile, which the refusal that follows unwinds: the unwinder
// reads through each frame's table of calls, and this adds many.
[[gnu::noinline]] std::vector<std::string> pop_index_notes(nb::handle node, const std::optional<TypeInfo>& index_type,
                                                           const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    if (!index_type || !is_scalar_int(*index_type)) return {};
    nb::object index = ast::field(node, KX_NAME("args"))[0];
    nb::object list_node = ast::field(ast::field(node, KX_NAME("func")), KX_NAME("value"));
    ExpressionQuestions questions(ctx);
    const std::string list_text = questions.text(list_node);
    const std::optional<std::int64_t> index_value = constant_index(index);
    if (index_value == -1) return {diag_text<Diag::note_list_pop_last>(list_text)};
    const std::string index_text = questions.text(index);
    const bool list_runs_code = questions.runs_code(list_node);
    std::string list_variable;
    // The built-ins the steps call that the function's names hide.
    const NoteNames names = note_names(ctx);
    std::vector<std::string> hidden = hidden_builtins({"range", "len"}, names);
    const bool len_hidden = std::find(hidden.begin(), hidden.end(), "len") != hidden.end();
    for (std::string& name : hidden) name = quoted(name);
    const Walk walk = hidden.empty() ? Walk::ByPosition : Walk::Counted;
    // The class of an object, or of the objects of a list, that no name of the
    // module reaches, where a form asked for one.
    std::string unnamed_class;
    bool unnamed_in_list = false;
    // Why no form keeps the value of an `and` or `or` the pop stands in,
    // where a form asked to keep it.
    std::string value_mixed;
    const TargetForm steps{
        [&](FormWriter& writer, nb::list& block) {
            return pop_index_steps(list_node, index, index_value, walk, writer, questions, block, list_variable);
        },
        [](const FormWriter&) { return true; },
        [&](nb::handle conditional) { return compiled_type(pops_taken_last(conditional), compile_expr, ctx); },
        [&](const TypeInfo& type, const std::function<bool(std::string_view)>& taken) {
            // An enum's class is the registered enum of its name.
            const ClassQuestions classes(ctx);
            nb::object cls;
            if (type.runtime == Runtime::Enum) {
                if (ctx.enum_registry != nullptr) cls = nb::borrow(ctx.enum_registry->find_by_name(type.instance_type));
            } else if (classes.gives_class_objects()) {
                cls = host::to_object(classes.class_object(type.instance_type));
            }
            std::optional<std::string> path;
            if (cls.is_valid() && host::is_class(cls)) path = class_named_in_function(cls, taken, names);
            if (!path) {
                const std::string qualified = cls.is_valid() ? host::str_attr(cls, "__qualname__") : std::string();
                unnamed_class = qualified.empty() ? type.instance_type : qualified;
                unnamed_in_list = is_list(type);
            }
            return path;
        },
        [&] { return list_named_in_function(names); },
        [&](std::string_view name) { return name == "len" ? len_hidden : builtin_hidden(name, names); },
        [&](nb::handle operation, const std::vector<TypeInfo>& operands, nb::handle truth) {
            const std::vector<std::string> kinds = kinds_of(operands);
            value_mixed = diag_text<Diag::note_list_pop_value_mixed>(questions.text(operation), either(kinds),
                                                                     kinds.size() == 2 ? "both" : "them all");
            if (truth.is_valid()) value_mixed += diag_text<Diag::note_list_pop_value_truth>(questions.text(truth));
        }};
    const std::optional<StatementForm> form =
        statement_form(node, new_variable_names(node, names), module_name_test(names), steps, questions, ctx);
    // The form, or the same steps in words, after why they are words and
    // what to rename before following them.
    std::string said;
    std::string before_words;
    if (form) {
        said = diag_text<Diag::note_form_statement>(form->one_line ? "\n    " + form->text : form->text);
    } else {
        FormWriter writer(new_variable_names(node, names), module_name_test(names), steps, questions);
        const PopSteps words = pop_steps(list_node, index, index_value, Walk::ByPosition, writer, questions);
        list_variable = words.list_variable;
        said = pop_steps_in_words(words, list_node, index, questions, list_runs_code);
        before_words += value_mixed;
        if (!unnamed_class.empty())
            before_words += diag_text<Diag::note_list_pop_class_unnamed>(
                unnamed_class, unnamed_in_list ? "the class of the objects it holds" : "its class");
        if (!hidden.empty()) {
            const bool both = hidden.size() == 2;
            before_words += diag_text<Diag::note_list_pop_builtins_bound>(
                both ? hidden[0] + " and " + hidden[1] : hidden[0], both ? "them" : "it");
        }
    }
    if (!list_runs_code) {
        const std::string from_end = diag_text<Diag::note_list_pop_from_end>(list_text);
        return {form ? diag_text<Diag::note_list_pop_index>(list_text, index_text, said, from_end)
                     : diag_text<Diag::note_list_pop_index_words>(list_text, index_text, said, from_end, before_words)};
    }
    // A list that runs code is more than a name or an attribute of one: the
    // steps read it into a variable.
    if (list_variable.empty())
        host::raise_assertion_error("the steps that take an item read no variable for a list that runs code");
    const std::string from_end = diag_text<Diag::note_list_pop_from_end>(list_variable);
    return {form ? diag_text<Diag::note_list_pop_index_kept>(list_text, list_variable, index_text, said, from_end)
                 : diag_text<Diag::note_list_pop_index_words_kept>(list_text, list_variable, index_text, said,
                                                                   from_end, before_words)};
}

TempList compile_list_pop(nb::handle node, const ListMethodRow& row, const TypeInfo& list_type,
                          std::int64_t list_temp, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // Any argument is an index, refused with a note on what to write instead;
    // a `**` mapping is left to the argument check, which refuses it first.
    nb::object keywords = ast::field(node, KX_NAME("keywords"));
    bool mapping = false;
    for (nb::handle kw : keywords)
        if (ast::field(kw, KX_NAME("arg")).is_none()) mapping = true;
    nb::object args = ast::field(node, KX_NAME("args"));
    if (!mapping && (nb::len(args) != 0 || nb::len(keywords) != 0)) {
        // The one index a note speaks of is compiled first, as the argument
        // of a call is: an index the front end refuses is refused with its
        // own error and note (the refusal below follows at once, so what it
        // emits is never used).
        std::optional<TypeInfo> index_type;
        if (nb::len(args) == 1 && nb::len(keywords) == 0 && ast::kind(args[0]) != ast::Kind::Starred) {
            const TempList temps = compile_expr(args[0]);
            if (const TempInfo* type = temps.size() == 1 ? ctx.temp_types.find(temps.front()) : nullptr)
                index_type = *type;
        }
        // None when the call's text cannot be shown: the refusal stands
        // without it.
        const std::vector<std::string> notes =
            host::or_empty_on_refusal([&] { return pop_index_notes(node, index_type, compile_expr, ctx); });
        raise_diag<Diag::list_pop_takes_no_arguments>(DiagSite(ctx, node).with_notes(notes));
    }
    check_arguments(node, row, ctx);
    const std::int64_t result = ctx.get_temp();
    ctx.temp_types.set(result, copy_type_info_with_storage(list_element_type(list_type), StorageClass::Ssa));
    ctx.add_instruction(Instruction(Opcode::LIST_POP).set(Operand::list_temp, list_temp).set(Operand::temp, result));
    return {result};
}

}  // namespace

std::vector<std::int64_t> emit_list_copy(const TypeInfo& list_type, std::int64_t list_temp, ControlFlowContext& ctx) {
    return {emit_new_list(Instruction(Opcode::LIST_COPY).set(Operand::src_temp, list_temp), list_type,
                          temp_is_const(list_temp, ctx), ctx)};
}

std::vector<std::int64_t> compile_one_list_method(const std::string& method_name, nb::handle node,
                                                  const TypeInfo& list_type, std::int64_t list_temp,
                                                  const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const ListMethodRow* row = find_method(method_name);
    if (row == nullptr) host::raise_value_error(diag_text<Diag::unknown_list_method>(method_name));
    const std::string_view name = row->name;
    if (name == "append") return compile_list_append(node, *row, list_type, list_temp, compile_expr, ctx);
    if (name == "copy") return compile_list_copy(node, *row, list_type, list_temp, ctx);
    if (name == "sort") return compile_list_sort(node, *row, list_type, list_temp, ctx);
    if (name == "clear") return compile_list_clear(node, *row, list_temp, ctx);
    if (name == "extend") return compile_list_extend(node, *row, list_type, list_temp, compile_expr, ctx);
    return compile_list_pop(node, *row, list_type, list_temp, compile_expr, ctx);
}

std::vector<std::int64_t> compile_list_method_call(nb::handle node, const std::string& method_name,
                                                   std::int64_t list_temp, const CompileExpr& compile_expr,
                                                   ControlFlowContext& ctx) {
    const TempInfo* found = ctx.temp_types.find(list_temp);
    if (found == nullptr)
        ctx.error(ast::field(node, KX_NAME("func")).attr(KX_NAME("value")),
            diag_text<Diag::cannot_determine_type_list_method>());
    const TypeInfo list_type = *found;
    if (!is_list(list_type))
        host::raise_assertion_error(diag_text<Diag::expected_list_type>(format_type_info(list_type)));
    if (is_placeholder_list_type(list_type))
        raise_placeholder_list_type_error(list_type, diag_text<Diag::subject_list_method_call>(),
                                          ErrorPlace{node, ctx.func_name, ctx.source_lines, ctx.filename});
    const ListMethodRow* row = find_method(method_name);
    if (row != nullptr && row->mutating && temp_is_const(list_temp, ctx))
        ctx.error(node, diag_text<Diag::cannot_call_call_const_list>(method_name));
    if (row == nullptr)
        ctx.error(node, diag_text<Diag::unknown_list_method_supported_methods>(method_name));
    return compile_one_list_method(method_name, node, list_type, list_temp, compile_expr, ctx);
}

}  // namespace kx

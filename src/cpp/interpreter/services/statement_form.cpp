#include "interpreter/services/statement_form.hpp"

#include "host/ast_view.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/context/statement_frame.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace kx {

namespace form {

nb::list list_of(std::initializer_list<nb::handle> items) {
    nb::list out;
    for (nb::handle item : items) out.append(item);
    return out;
}

// Nodes are made with their fields in the order of the class's _fields, which
// costs no keyword names.
nb::object name(std::string_view id) { return ast::new_node(ast::Kind::Name, host::str_of(id)); }

nb::object assign(std::string_view target, nb::handle value) {
    return ast::new_node(ast::Kind::Assign, list_of({name(target)}), value);
}

nb::object call(nb::handle func, nb::list args) {
    return ast::new_node(ast::Kind::Call, func, args, nb::list());
}

nb::object method_call(nb::handle object, const char* method, nb::list args) {
    return call(ast::new_node(ast::Kind::Attribute, object, method), args);
}

nb::object statement(nb::handle expr) { return ast::new_node(ast::Kind::Expr, expr); }

nb::object constant(std::int64_t value) { return ast::new_node(ast::Kind::Constant, value); }

nb::object boolean(bool value) { return ast::new_node(ast::Kind::Constant, nb::bool_(value)); }

nb::object with_line(nb::object statement) {
    nb::setattr(statement, "lineno", nb::int_(0));
    return statement;
}

nb::list items_counted(std::string_view count, std::string_view item, nb::handle list) {
    nb::object counted_up =
        ast::new_node(ast::Kind::AugAssign, name(count), ast::new_node(ast::Kind::Add), constant(1));
    return list_of({with_line(assign(count, constant(0))),
                    with_line(ast::new_node(ast::Kind::For, name(item), list, list_of({counted_up}), nb::list()))});
}

// The marks: characters no name or printed text holds.
constexpr char kMark = '\x0e';
constexpr char kMarkEnd = '\x0f';

std::string marked(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += kMark;
    out += text;
    out += kMarkEnd;
    return out;
}

nb::object printed_lines(std::string_view lines) { return statement(name(marked(lines))); }

nb::object replaced(nb::handle node, std::initializer_list<FieldValue> changes) {
    nb::object changed = host::module_attr("copy", "copy")(node);
    for (const FieldValue& change : changes) nb::setattr(changed, change.field, change.value);
    return changed;
}

std::string set_in(std::string_view printed, const std::function<std::string(std::string_view marked)>& text_of) {
    std::string out;
    out.reserve(printed.size());
    for (std::size_t at = 0; at < printed.size();) {
        const std::size_t mark = printed.find(kMark, at);
        const std::size_t end = mark == std::string_view::npos ? mark : printed.find(kMarkEnd, mark);
        if (end == std::string_view::npos) {
            out += printed.substr(at);
            break;
        }
        out += printed.substr(at, mark - at);
        // The first line stands where the mark stands; the lines after it
        // get the indentation of the line the mark stands on (the host's
        // textwrap.indent).
        const std::string text = text_of(printed.substr(mark + 1, end - mark - 1));
        const std::size_t first_end = text.find('\n');
        out.append(text, 0, first_end);
        if (first_end != std::string::npos) {
            const std::size_t line_start = out.rfind('\n') + 1;  // 0 where there is none
            const std::string indent = out.substr(line_start, out.find_first_not_of(' ', line_start) - line_start);
            out += '\n';
            out += nb::cast<std::string>(host::module_attr("textwrap", "indent")(text.substr(first_end + 1), indent));
        }
        at = end + 1;
    }
    return out;
}

}  // namespace form

namespace {

nb::object if_node(nb::handle test, nb::handle body, nb::handle orelse) {
    return ast::new_node(ast::Kind::If, test, body, orelse);
}

nb::object bool_op(nb::handle op, nb::list values) {
    return ast::new_node(ast::Kind::BoolOp, op, values);
}

nb::object not_of(nb::handle operand) {
    if (ast::kind(operand) == ast::Kind::UnaryOp && ast::kind(ast::field(operand, KX_NAME("op"))) == ast::Kind::Not)
        return ast::field(operand, KX_NAME("operand"));
    return ast::new_node(ast::Kind::UnaryOp, ast::new_node(ast::Kind::Not), operand);
}

// The statement a form names in words, in angle brackets (`<the body of the
// loop>`): a name, which the host prints as it is.
nb::object placeholder(const std::string& what) { return form::statement(form::name("<" + what + ">")); }

nb::list placeholder_block(nb::handle statements, const std::string& what) {
    nb::list block;
    if (nb::len(statements) != 0) block.append(placeholder(what));
    return block;
}

// Whether `node` is a statement (of a class the host's ast.stmt is a base of).
bool is_statement(nb::handle node) {
    const int is_statement = PyObject_IsInstance(node.ptr(), host::module_attr("ast", "stmt").ptr());
    if (is_statement < 0) throw nb::python_error();
    return is_statement != 0;
}

// The nodes from the child of `stmt` that holds `expr` down to `expr` itself,
// found by identity among the expressions of the statement (the statements
// of its body are not searched); empty when the statement does not hold it.
// The walk keeps its own stack: the part of the statement not compiled yet may
// nest deeper than the compiler allows.
std::vector<nb::object> path_to(nb::handle stmt, nb::handle expr) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Seen {
        nb::object node;
        std::size_t parent;
    };
    std::vector<Seen> seen{{nb::borrow(stmt), kNone}};
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        if (seen[at].node.is(expr)) {
            std::vector<nb::object> path;
            for (std::size_t k = at; seen[k].parent != kNone; k = seen[k].parent) path.push_back(seen[k].node);
            return {path.rbegin(), path.rend()};
        }
        ast::for_each_child(seen[at].node, [&](nb::handle child) {
            if (is_statement(child)) return;
            seen.push_back({nb::borrow(child), at});
            pending.push_back(seen.size() - 1);
        });
    }
    return {};
}

// Whether `inner` is an `elif` of the `if` `outer`: an `if`, the one statement
// of that if's `else`, written at the same column (an `if` inside an `else:`
// block is indented further).
bool is_elif(nb::handle inner, nb::handle outer) {
    if (ast::kind(inner) != ast::Kind::If || ast::kind(outer) != ast::Kind::If) return false;
    nb::object orelse = ast::field(outer, KX_NAME("orelse"));
    if (nb::len(orelse) != 1 || !orelse[0].is(inner)) return false;
    const std::optional<std::int64_t> column = ast::col_offset(inner);
    return column && column == ast::col_offset(outer);
}

// Whether the statements `body` hold a `break` or `continue` that acts on the
// loop around the statement they are the `else` of: one not inside a loop of
// their own (a loop's `else` acts on the loop around it too), nor inside a
// definition.
bool holds_loop_control(nb::handle body) {
    std::vector<nb::object> pending;
    for (nb::handle stmt : body) pending.push_back(nb::borrow(stmt));
    while (!pending.empty()) {
        nb::object stmt = std::move(pending.back());
        pending.pop_back();
        switch (ast::kind(stmt)) {
            case ast::Kind::Break:
            case ast::Kind::Continue: return true;
            case ast::Kind::For:
            case ast::Kind::AsyncFor:
            case ast::Kind::While:
                for (nb::handle inner : ast::field(stmt, KX_NAME("orelse"))) pending.push_back(nb::borrow(inner));
                continue;
            case ast::Kind::FunctionDef:
            case ast::Kind::AsyncFunctionDef:
            case ast::Kind::ClassDef: continue;
            default: break;
        }
        // The statements of an `if`, `with`, `try` or `match` block.
        std::vector<nb::object> walk{stmt};
        while (!walk.empty()) {
            nb::object node = std::move(walk.back());
            walk.pop_back();
            ast::for_each_child(node, [&](nb::handle child) {
                if (is_statement(child)) {
                    pending.push_back(nb::borrow(child));
                } else if (ast::kind(child) == ast::Kind::ExceptHandler || ast::kind(child) == ast::Kind::match_case) {
                    walk.push_back(nb::borrow(child));
                }
            });
        }
    }
    return false;
}

// A name or a constant, signed or not (`-n`, `-1`): it reads the same
// wherever it stands and cannot raise, and it holds no `and` or `or`, call,
// item read or comparison.
bool is_name_or_constant(nb::handle node) {
    nb::object operand = nb::borrow(node);
    if (ast::kind(operand) == ast::Kind::UnaryOp) {
        const ast::Kind sign = ast::kind(ast::field(operand, KX_NAME("op")));
        if (sign == ast::Kind::USub || sign == ast::Kind::UAdd) operand = ast::field(operand, KX_NAME("operand"));
    }
    return ast::kind(operand) == ast::Kind::Constant || ast::kind(operand) == ast::Kind::Name;
}

// The operands of a comparison, in order.
std::vector<nb::object> operands_of(nb::handle compare) {
    std::vector<nb::object> operands{ast::field(compare, KX_NAME("left"))};
    for (nb::handle comparator : ast::field(compare, KX_NAME("comparators"))) operands.push_back(nb::borrow(comparator));
    return operands;
}

nb::object and_of(const std::vector<nb::object>& values) {
    if (values.size() == 1) return values.front();
    nb::list items;
    for (const nb::object& value : values) items.append(value);
    return bool_op(ast::new_node(ast::Kind::And), items);
}

// `value` appended to the operands `joined` of a boolean operation `op`: an
// operation of the same kind joins its operands in, and so on down (`a and
// (b and (c and d))` reads as `a and b and c and d`).
void joined_into(nb::handle op, nb::handle value, nb::list& joined) {
    if (ast::kind(value) == ast::Kind::BoolOp &&
        ast::kind(ast::field(value, KX_NAME("op"))) == ast::kind(op)) {
        for (nb::handle inner : ast::field(value, KX_NAME("values"))) joined_into(op, inner, joined);
    } else {
        joined.append(value);
    }
}

// The field of `parent` that holds `child`, itself or as an item of the
// list it holds; no field where none does.
struct Holding {
    nb::object field;
    bool in_list = false;
};
Holding holding(nb::handle parent, nb::handle child) {
    Holding found;
    ast::for_each_field(parent, [&](nb::handle field, nb::handle held) {
        if (found.field.is_valid()) return;
        if (held.is(child)) {
            found.field = nb::borrow(field);
        } else if (PyList_Check(held.ptr())) {
            for (nb::handle item : held)
                if (item.is(child)) found = {nb::borrow(field), true};
        }
    });
    return found;
}

// A copy of `parent` with `child`, which it holds in a field or in a field's
// list, replaced by `value`; an `and` put among the operands of an `and`
// joins them. Null where `parent` does not hold `child`.
nb::object with_child(nb::handle parent, nb::handle child, nb::handle value) {
    const Holding held = holding(parent, child);
    if (!held.field.is_valid()) return {};
    if (!held.in_list) return form::replaced(parent, {{held.field, value}});
    const bool in_bool_op = ast::kind(parent) == ast::Kind::BoolOp;  // its one list is its operands
    nb::list items;
    for (nb::handle item : nb::getattr(parent, held.field)) {
        if (!item.is(child)) {
            items.append(item);
        } else if (in_bool_op) {
            joined_into(ast::field(parent, KX_NAME("op")), value, items);
        } else {
            items.append(value);
        }
    }
    return form::replaced(parent, {{held.field, items}});
}

}  // namespace

bool FormWriter::on_path(nb::handle node) const {
    for (const nb::object& step : path_)
        if (step.is(node)) return true;
    return false;
}

bool FormWriter::target_moves() const {
    if (!target_moves_) target_moves_ = target_form_.moves(*this);
    return *target_moves_;
}

bool FormWriter::is_fixed(nb::handle node) const {
    if (is_name_or_constant(node)) return true;
    if (ast::kind(node) != ast::Kind::Attribute) return false;
    nb::object root = nb::borrow(node);
    while (ast::kind(root) == ast::Kind::Attribute) root = ast::field(root, KX_NAME("value"));
    return ast::kind(root) == ast::Kind::Name && is_module_name_(ast::str_field(root, "id"));
}

std::string FormWriter::new_name(std::string_view base) {
    for (;;) {
        std::string name = new_name_(base);
        if (std::find(reserved_.begin(), reserved_.end(), name) != reserved_.end()) continue;
        given_.push_back(name);
        return name;
    }
}

std::optional<std::string> FormWriter::class_path(const TypeInfo& type) {
    if (!target_form_.class_named) return std::nullopt;
    std::optional<std::string> path = target_form_.class_named(type, [this](std::string_view name) {
        return std::find(given_.begin(), given_.end(), name) != given_.end();
    });
    if (path) reserved_.push_back(path->substr(0, path->find('.')));
    return path;
}

nb::object FormWriter::assigned(nb::handle value, std::string_view base, nb::list& block) {
    const std::string variable = new_name(base);
    block.append(form::assign(variable, value));
    return form::name(variable);
}

nb::object FormWriter::with_target(nb::handle node, nb::handle value) const {
    std::size_t at = 0;
    while (at < path_.size() && !path_[at].is(node)) ++at;
    if (at == path_.size()) return {};
    nb::object changed = nb::borrow(value);
    for (std::size_t k = path_.size() - 1; k-- > at;) {
        changed = with_child(path_[k], path_[k + 1], changed);
        if (!changed.is_valid()) return changed;
    }
    return changed;
}

bool FormWriter::reads_first(nb::handle part, bool moved) const { return moved && !is_fixed(part); }

nb::object FormWriter::read_first(nb::handle part, bool moved, nb::list& block) {
    return reads_first(part, moved) ? value_variable(part, block) : nb::borrow(part);
}

// The values read first are named v, w, then v1, v2, ...
std::string FormWriter::value_name() { return new_name(values_++ == 1 ? "w" : "v"); }

nb::object FormWriter::value_variable(nb::handle value, nb::list& block) {
    const std::string variable = value_name();
    block.append(form::assign(variable, value));
    return form::name(variable);
}

bool FormWriter::comparisons_move(nb::handle chain) const {
    for (const OperandPlan& operand : operand_plan(chain, std::nullopt))
        if (operand.moves) return true;
    return false;
}

// An operand the chain shares is read twice when the chain is joined by
// `and`. One that runs code (runs_code) is read once into a variable: its code is
// moved out. Any other is written at both reads, which give the same value
// where nothing with an effect runs between them; where the code moved out
// for the next operand does, it is read first (reads_first) into a variable.
// The first operand is read first where the second needs any statement,
// which goes before the comparison of the two. The operand that holds the
// refused expression moves what the target moves; whether it is read into a
// variable is decided on what stands for it, once that is written
// (operand_value), by the same rule.
std::vector<FormWriter::OperandPlan> FormWriter::operand_plan(nb::handle node,
                                                              std::optional<std::size_t> on_path) const {
    const std::vector<nb::object> operands = operands_of(node);
    const std::size_t last = operands.size() - 1;
    std::vector<OperandPlan> plan(operands.size());
    for (std::size_t j = last + 1; j-- > 0;) {
        if (on_path && *on_path == j) {
            plan[j].moves = target_moves();
        } else {
            plan[j] = operand_plan_at(operands[j], j, last, plan);
        }
    }
    return plan;
}

FormWriter::OperandPlan FormWriter::operand_plan_at(nb::handle value, std::size_t j, std::size_t last,
                                                    const std::vector<OperandPlan>& plan) const {
    OperandPlan here;
    const bool shared = j >= 1 && j < last;
    if (shared && runs_code(value)) {
        here.moves = true;
        here.variable = true;
    } else if (j == 0 && last >= 1) {
        // The statements of the second operand go before the comparison
        // that reads the first.
        here.variable = reads_first(value, plan[1].moves || plan[1].variable);
    } else if (j < last) {
        here.variable = reads_first(value, plan[j + 1].moves);
    }
    return here;
}

nb::object FormWriter::operand_value(nb::handle node, std::size_t j, std::optional<std::size_t> on_path,
                                     const std::vector<OperandPlan>& plan, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    if (!(on_path && *on_path == j)) return plan[j].variable ? value_variable(operands[j], block) : operands[j];
    // The operand that holds the refused expression is written as what
    // stands for it, which the plan's rule reads into a variable in turn.
    nb::object value = lower(operands[j], block);
    if (!value.is_valid()) return value;
    return operand_plan_at(value, j, operands.size() - 1, plan).variable ? value_variable(value, block) : value;
}

// The comparisons of `node` from the one between operands j - 1 and j on,
// joined by `and`, with `previous` standing for operand j - 1. An operand from
// the third on that needs statements (moved code, or a read into a variable)
// is evaluated only when the comparisons before it hold: its statements go
// under an `if` on their outcome.
nb::object FormWriter::compare_from(nb::handle node, std::size_t j, nb::object previous,
                                    std::optional<std::size_t> on_path, const std::vector<OperandPlan>& plan,
                                    nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    nb::object ops = ast::field(node, KX_NAME("ops"));
    const std::size_t last = operands.size() - 1;
    std::vector<nb::object> comparisons;
    for (; j <= last; ++j) {
        if (j >= 2 && (plan[j].moves || plan[j].variable) && !comparisons.empty()) {
            const std::string outcome = new_name("ok");
            block.append(form::assign(outcome, and_of(comparisons)));
            nb::list guarded;
            nb::object rest = compare_from(node, j, previous, on_path, plan, guarded);
            if (!rest.is_valid()) return rest;
            guarded.append(form::assign(outcome, rest));
            block.append(if_node(form::name(outcome), guarded, nb::list()));
            return form::name(outcome);
        }
        nb::object value = operand_value(node, j, on_path, plan, block);
        if (!value.is_valid()) return value;
        comparisons.push_back(
            ast::new_node(ast::Kind::Compare, previous, form::list_of({ops[j - 1]}), form::list_of({value})));
        previous = value;
    }
    return and_of(comparisons);
}

nb::object FormWriter::compare(nb::handle node, std::optional<std::size_t> on_path, nb::list& block) {
    const std::vector<OperandPlan> plan = operand_plan(node, on_path);
    nb::object first = operand_value(node, 0, on_path, plan, block);
    if (!first.is_valid()) return first;
    return compare_from(node, 1, first, on_path, plan, block);
}

namespace {

// How a form declares a variable of the type `type` before the block that
// assigns it: the annotation and the value it holds until then. A number or
// a truth value has a zero that any code may hold.
struct Declaration {
    nb::object annotation;
    nb::object zero;
};
std::optional<Declaration> number_declaration(const TypeInfo& type) {
    if (is_scalar_bool(type)) return Declaration{form::name("bool"), form::boolean(false)};
    if (is_scalar_int(type)) return Declaration{form::name("int"), form::constant(0)};
    if (is_scalar_float(type))
        return Declaration{form::name("float"), ast::new_node(ast::Kind::Constant, nb::float_(0.0))};
    return std::nullopt;
}

// `annotation | None`.
nb::object or_none(nb::handle annotation) {
    return ast::new_node(ast::Kind::BinOp, annotation, ast::new_node(ast::Kind::BitOr),
                         ast::new_node(ast::Kind::Constant, nb::none()));
}

// An object of the class that `path` names (`Order`, `m.Order`) or None:
// `path | None`, first holding None. The path is printed as it stands, as a
// name is.
Declaration object_declaration(const std::string& path) {
    return Declaration{or_none(form::name(path)), ast::new_node(ast::Kind::Constant, nb::none())};
}

// A list of `levels` levels around items annotated `item` (`list[int]`,
// `list[list[Part | None]]`), the list's type named `list_name` (`list`,
// `List`), first holding an empty list.
Declaration list_declaration(nb::object item, std::int64_t levels, const std::string& list_name) {
    for (std::int64_t level = 0; level < levels; ++level)
        item = ast::new_node(ast::Kind::Subscript, form::name(list_name), item);
    return Declaration{item, ast::new_node(ast::Kind::List, nb::list())};
}

bool is_none_constant(nb::handle node) {
    return ast::kind(node) == ast::Kind::Constant && ast::field(node, KX_NAME("value")).is_none();
}

}  // namespace

// The annotation of the items of a list of the type `type`, as the
// function's own annotations write them: a number or a truth value by its
// type's name, an object by its class as the function names it (class_path),
// with `| None` where the list may hold None, an enum member by its class
// so named too. Null where the items are of another kind (an array, a union)
// or no name reaches their class.
nb::object FormWriter::list_item_annotation(const TypeInfo& type) {
    TypeInfo item = type;
    item.list_level = 0;
    if (const std::optional<Declaration> number = number_declaration(item)) return number->annotation;
    if (item.runtime == Runtime::Enum && !item.instance_type.empty()) {
        const std::optional<std::string> path = class_path(type);
        return path ? form::name(*path) : nb::object();
    }
    if (!is_user_defined_object(item)) return {};
    const std::optional<std::string> path = class_path(type);
    if (!path) return {};
    return item.can_be_none ? or_none(form::name(*path)) : form::name(*path);
}

// A branch of a conditional expression that holds the refused expression,
// whose moved code runs only where that branch is taken: the outcome of the
// test is kept in a variable, and the result is declared before the `if` (a
// variable first assigned in a block is local to it), with the type the
// compiler gives the conditional's value where the target tells it, so that
// a float branch fits whichever branch is written first. The other branch is
// its first value where it reads the same wherever it stands and cannot raise
// (is_fixed); otherwise the variable first holds its type's zero and the other
// branch is assigned under the `else`, where Python evaluates it. An object
// has no zero, and a variable first assigned None has no type: a variable
// for an object is declared `C | None` where it must first hold None (the
// other branch is None, or is assigned under the `else`), with its class as
// the function names it, and first holds the other branch where that is
// fixed and more than None. A list has an empty list for its zero: a variable
// for a list is declared with its type (`list[int]`, `list[list[Part]]`),
// first holding `[]`, where the other branch is assigned under the `else`.
// Where there is no declaration, only the other branch first can be written.
nb::object FormWriter::conditional_branch(nb::handle node, nb::list& block) {
    nb::object test = ast::field(node, KX_NAME("test"));
    nb::object body = ast::field(node, KX_NAME("body"));
    const bool in_body = on_path(body);
    nb::object branch = in_body ? body : ast::field(node, KX_NAME("orelse"));
    nb::object other = in_body ? ast::field(node, KX_NAME("orelse")) : body;
    const bool other_first = is_fixed(other);
    const bool first_none = !other_first || is_none_constant(other);
    const std::optional<TypeInfo> type = target_form_.value_type ? target_form_.value_type(node) : std::nullopt;
    std::optional<Declaration> declared = type ? number_declaration(*type) : std::nullopt;
    if (!declared && first_none && type && is_user_defined_object(*type)) {
        if (const std::optional<std::string> path = class_path(*type)) declared = object_declaration(*path);
    } else if (!declared && !other_first && type && is_list(*type)) {
        const std::optional<std::string> list_name =
            target_form_.list_named ? target_form_.list_named() : std::optional<std::string>("list");
        if (nb::object item = list_name ? list_item_annotation(*type) : nb::object(); item.is_valid())
            declared = list_declaration(item, type->list_level, *list_name);
    }
    if (!declared && first_none) return {};
    // The test is kept as a truth value: a variable first assigned a list
    // takes no truth value after.
    nb::object kept = truth(test, test, false, true, block);
    if (!kept.is_valid()) return kept;
    const std::string outcome = new_name("ok");
    block.append(form::assign(outcome, kept));
    const std::string result = new_name("r");
    nb::object first = other_first ? other : declared->zero;
    if (declared) {
        block.append(ast::new_node(ast::Kind::AnnAssign, form::name(result), declared->annotation, first, 1));
    } else {
        block.append(form::assign(result, first));
    }
    nb::list taken;
    nb::object value = lower(branch, taken);
    if (!value.is_valid()) return value;
    taken.append(form::assign(result, value));
    if (other_first) {
        block.append(if_node(in_body ? form::name(outcome) : not_of(form::name(outcome)), taken, nb::list()));
    } else {
        nb::list assigned_other = form::list_of({form::assign(result, other)});
        block.append(if_node(form::name(outcome), in_body ? taken : assigned_other, in_body ? assigned_other : taken));
    }
    return form::name(result);
}

nb::object FormWriter::lower(nb::handle node, nb::list& block) {
    if (!path_.empty() && path_.back().is(node)) return target_form_.write(*this, block);
    if (!target_moves()) return lower_in_place(node, block);
    switch (ast::kind(node)) {
        case ast::Kind::BoolOp: return lower_bool_op(node, block);
        case ast::Kind::IfExp: return lower_conditional(node, block);
        case ast::Kind::Compare: return lower_compare(node, block);
        case ast::Kind::UnaryOp: return lower_one(node, KX_NAME("operand"), block);
        case ast::Kind::Attribute:
        case ast::Kind::Starred: return lower_one(node, KX_NAME("value"), block);
        case ast::Kind::BinOp: return lower_two(node, KX_NAME("left"), KX_NAME("right"), block);
        case ast::Kind::Subscript: return lower_two(node, KX_NAME("value"), KX_NAME("slice"), block);
        case ast::Kind::Call: return lower_call(node, block);
        case ast::Kind::Tuple:
        case ast::Kind::List: return lower_display(node, block);
        default: return {};
    }
}

// Where nothing moves, what the refused expression becomes takes its place,
// wherever that stands.
nb::object FormWriter::lower_in_place(nb::handle node, nb::list& block) {
    if (!on_path(node)) return {};
    nb::object value = target_form_.write(*this, block);
    return value.is_valid() ? with_target(node, value) : value;
}

// An operand of `and` or `or` after the first is evaluated only where the
// ones before it give no outcome: the moved code of the one that holds the
// refused expression goes under an `if` on a variable that keeps theirs.
// Where the operation's value is taken only as a truth value (only_truth),
// the variable keeps truth values (FormWriter::truth) alone, each operand
// made one, so that it holds one type whichever operand it is last assigned
// (`ok = len(xs) > 0`, not `ok = xs`); an operand whose truth value needs
// statements (a count of a list's items) runs them under an `if` on the
// outcome of the ones before it, where Python evaluates it. Elsewhere the
// operands are kept as they are: the operation's value is one of them, and
// the variable holds it where their types fit one (kept_value_fits).
nb::object FormWriter::lower_bool_op(nb::handle node, nb::list& block) {
    nb::object values = ast::field(node, KX_NAME("values"));
    nb::object op = ast::field(node, KX_NAME("op"));
    const std::size_t count = nb::len(values);
    std::size_t i = 0;
    while (i < count && !on_path(values[i])) ++i;
    if (i == count) return {};
    const bool truths = only_truth(node);
    nb::object declared;
    if (!truths && !kept_value_fits(node, i, declared)) return {};
    nb::list joined;
    if (i == 0) {
        // Nothing before it decides whether the moved code runs.
        nb::object value = lower(values[i], block);
        if (!value.is_valid()) return value;
        joined_into(op, value, joined);
    } else {
        const bool is_and = ast::kind(op) == ast::Kind::And;
        const std::string outcome = new_name("ok");
        const auto guard = [&] { return is_and ? form::name(outcome) : not_of(form::name(outcome)); };
        // The operands before it, each run of them that needs no statement
        // after the first joined in one assignment.
        nb::list into = block;
        nb::list before;
        for (std::size_t k = 0; k < i; ++k) {
            nb::list statements;
            nb::object value = truths ? truth(values[k], values[k], false, true, statements) : nb::object(values[k]);
            if (!value.is_valid()) return value;
            if (nb::len(statements) != 0 && nb::len(before) != 0) {
                into.append(form::assign(outcome, nb::len(before) == 1 ? nb::object(before[0]) : bool_op(op, before)));
                before = nb::list();
                nb::list guarded;
                block.append(if_node(guard(), guarded, nb::list()));
                into = guarded;
            }
            for (nb::handle statement : statements) into.append(statement);
            before.append(value);
        }
        nb::object first = nb::len(before) == 1 ? nb::object(before[0]) : bool_op(op, before);
        into.append(declared.is_valid()
                        ? ast::new_node(ast::Kind::AnnAssign, form::name(outcome), declared, first, 1)
                        : form::assign(outcome, first));
        nb::list guarded;
        nb::object inner = lower(values[i], guarded);
        if (!inner.is_valid()) return inner;
        if (truths) {
            inner = truth(inner, values[i], false, true, guarded);
            if (!inner.is_valid()) return inner;
        }
        guarded.append(form::assign(outcome, inner));
        block.append(if_node(guard(), guarded, nb::list()));
        joined.append(form::name(outcome));
    }
    for (std::size_t k = i + 1; k < count; ++k) {
        // Evaluated only on a condition, where the operation stands: no
        // statement may go before it.
        nb::list none;
        nb::object value = truths ? truth(values[k], values[k], false, false, none) : nb::object(values[k]);
        if (!value.is_valid()) return value;
        joined.append(value);
    }
    if (nb::len(joined) == 1) return joined[0];
    return bool_op(op, joined);
}

bool FormWriter::only_truth(nb::handle node) const {
    std::size_t at = 0;
    while (at < path_.size() && !path_[at].is(node)) ++at;
    if (at == path_.size()) return false;
    for (;; --at) {
        nb::handle child = path_[at];
        nb::handle parent = at == 0 ? nb::handle(stmt_) : nb::handle(path_[at - 1]);
        if (!parent.is_valid()) return false;
        switch (ast::kind(parent)) {
            case ast::Kind::If:
            case ast::Kind::While:
            case ast::Kind::Assert:
            case ast::Kind::IfExp: return ast::field(parent, KX_NAME("test")).is(child);
            case ast::Kind::UnaryOp: return ast::kind(ast::field(parent, KX_NAME("op"))) == ast::Kind::Not;
            case ast::Kind::BoolOp:
                if (at == 0) return false;
                continue;
            default: return false;
        }
    }
}

std::optional<TypeInfo> FormWriter::type_of(nb::handle node) const {
    if (target_form_.value_type) return target_form_.value_type(node);
    return questions_.known_type(node);
}

std::optional<TypeInfo> FormWriter::operand_type(nb::handle node) const {
    switch (ast::kind(node)) {
        case ast::Kind::Compare: return bool_type_info();
        case ast::Kind::UnaryOp:
            if (ast::kind(ast::field(node, KX_NAME("op"))) == ast::Kind::Not) return bool_type_info();
            break;
        case ast::Kind::Constant:
            if (PyBool_Check(ast::field(node, KX_NAME("value")).ptr())) return bool_type_info();
            break;
        default: break;
    }
    return type_of(node);
}

bool FormWriter::kept_value_fits(nb::handle node, std::size_t at, nb::object& declared) {
    nb::object values = ast::field(node, KX_NAME("values"));
    std::vector<TypeInfo> types;
    bool one_kind = true;
    for (nb::handle operand : values) {
        std::optional<TypeInfo> type = operand_type(operand);
        // A type that cannot be known cannot be told apart: the operands are
        // kept as they are (the front end refuses an operand whose type it
        // cannot give, the original's as well).
        if (!type) return true;
        if (!types.empty())
            one_kind = one_kind && type->runtime == types.front().runtime &&
                       type->list_level == types.front().list_level &&
                       type->instance_type == types.front().instance_type;
        types.push_back(std::move(*type));
    }
    if (one_kind) return true;
    if (const std::optional<TypeInfo> whole = type_of(node)) {
        // The compiler takes the operation: it gives numbers of mixed types
        // one type (an Int and a Float a Float), which the variable is
        // declared with, since it first holds the operands before.
        if (at != 0)
            if (const std::optional<Declaration> number = number_declaration(*whole)) declared = number->annotation;
        return true;
    }
    if (target_form_.kept_mixed) {
        nb::list operands;
        nb::list none;
        nb::object kept_truth;
        for (nb::handle operand : values) {
            nb::object made = truth(operand, operand, false, false, none);
            if (!made.is_valid()) break;
            operands.append(made);
        }
        if (nb::len(operands) == nb::len(values)) kept_truth = bool_op(ast::field(node, KX_NAME("op")), operands);
        target_form_.kept_mixed(node, types, kept_truth.is_valid() ? nb::handle(kept_truth) : nb::handle());
    }
    return false;
}

nb::object FormWriter::truth(nb::handle value, nb::handle typed, bool negated, bool statements_allowed,
                             nb::list& block) {
    const auto kept = [&] { return negated ? not_of(value) : nb::borrow(value); };
    // What the form writes for a comparison, or for an operation whose
    // operands it made truth values, is one.
    if (!nb::handle(typed).is(value) &&
        (ast::kind(typed) == ast::Kind::Compare || ast::kind(typed) == ast::Kind::BoolOp))
        return kept();
    switch (ast::kind(value)) {
        case ast::Kind::UnaryOp:
            if (ast::kind(ast::field(value, KX_NAME("op"))) != ast::Kind::Not) break;
            {
                nb::object operand = ast::field(value, KX_NAME("operand"));
                // What the operand was before the form wrote it, where it
                // was a `not` too.
                nb::object typed_operand = operand;
                if (!nb::handle(typed).is(value) && ast::kind(typed) == ast::Kind::UnaryOp &&
                    ast::kind(ast::field(typed, KX_NAME("op"))) == ast::Kind::Not)
                    typed_operand = ast::field(typed, KX_NAME("operand"));
                return truth(operand, typed_operand, !negated, statements_allowed, block);
            }
        case ast::Kind::Compare: return kept();
        case ast::Kind::Constant:
            if (PyBool_Check(ast::field(value, KX_NAME("value")).ptr())) return kept();
            break;
        case ast::Kind::BoolOp: {
            // Its operands are evaluated only on a condition: none may need
            // a statement.
            nb::list operands;
            nb::list none;
            for (nb::handle operand : ast::field(value, KX_NAME("values"))) {
                nb::object made = truth(operand, operand, false, false, none);
                if (!made.is_valid()) return made;
                operands.append(made);
            }
            nb::object joined = bool_op(ast::field(value, KX_NAME("op")), operands);
            return negated ? not_of(joined) : joined;
        }
        default: break;
    }
    const std::optional<TypeInfo> type = type_of(typed);
    if (!type) return {};
    const auto compared = [&](nb::handle left, ast::Kind op, nb::handle right) {
        return ast::new_node(ast::Kind::Compare, left, form::list_of({ast::new_node(op)}), form::list_of({right}));
    };
    if (is_scalar_bool(*type)) return kept();
    if (is_scalar_int(*type) || is_scalar_float(*type))
        return compared(value, negated ? ast::Kind::Eq : ast::Kind::NotEq, form::constant(0));
    if (is_list(*type)) {
        nb::object length;
        if (hides_builtin("len")) {
            if (!statements_allowed) return {};
            const std::string counted = new_name("count");
            for (nb::handle statement : form::items_counted(counted, new_name("x"), value)) block.append(statement);
            length = form::name(counted);
        } else {
            length = form::call(form::name("len"), form::list_of({value}));
        }
        return compared(length, negated ? ast::Kind::Eq : ast::Kind::Gt, form::constant(0));
    }
    if (is_user_defined_object(*type)) {
        if (negated) return not_of(value);
        if (hides_builtin("bool")) return {};
        return form::call(form::name("bool"), form::list_of({value}));
    }
    return {};
}

nb::object FormWriter::lower_conditional(nb::handle node, nb::list& block) {
    nb::object test = ast::field(node, KX_NAME("test"));
    if (!on_path(test)) return conditional_branch(node, block);
    nb::object lowered = lower(test, block);
    return lowered.is_valid() ? form::replaced(node, {{KX_NAME("test"), lowered}}) : lowered;
}

nb::object FormWriter::lower_compare(nb::handle node, nb::list& block) {
    const std::vector<nb::object> operands = operands_of(node);
    for (std::size_t k = 0; k < operands.size(); ++k)
        if (on_path(operands[k])) return compare(node, k, block);
    return {};
}

// A node of one operand, in `field`: nothing else is evaluated before it.
nb::object FormWriter::lower_one(nb::handle node, nb::handle field, nb::list& block) {
    nb::object lowered = lower(nb::getattr(node, field), block);
    return lowered.is_valid() ? form::replaced(node, {{field, lowered}}) : lowered;
}

// A node of two operands, `first` evaluated before `second`: where the
// refused expression is in the second, the first is read first where it must
// be.
nb::object FormWriter::lower_two(nb::handle node, nb::handle first, nb::handle second, nb::list& block) {
    nb::object first_value = nb::getattr(node, first);
    if (on_path(first_value)) return lower_one(node, first, block);
    nb::object kept = read_first(first_value, true, block);
    nb::object lowered = lower(nb::getattr(node, second), block);
    if (!lowered.is_valid()) return lowered;
    return form::replaced(node, {{first, kept}, {second, lowered}});
}

// The function called is evaluated before its arguments: the object of a
// method, or the function itself where it is more than a name, is read first
// where it must be.
nb::object FormWriter::lower_call(nb::handle node, nb::list& block) {
    nb::object func = ast::field(node, KX_NAME("func"));
    if (on_path(func)) return lower_one(node, KX_NAME("func"), block);
    nb::object new_func = func;
    if (ast::kind(func) == ast::Kind::Attribute) {
        nb::object object = ast::field(func, KX_NAME("value"));
        nb::object kept = read_first(object, true, block);
        if (!kept.is(object)) new_func = form::replaced(func, {{KX_NAME("value"), kept}});
    } else {
        new_func = read_first(func, true, block);
    }
    nb::list args, keywords;
    if (!lower_in_order(ast::field(node, KX_NAME("args")), ast::field(node, KX_NAME("keywords")), args, keywords,
                        block))
        return {};
    return form::replaced(node,
                          {{KX_NAME("func"), new_func}, {KX_NAME("args"), args}, {KX_NAME("keywords"), keywords}});
}

nb::object FormWriter::lower_display(nb::handle node, nb::list& block) {
    nb::list items, no_keywords;
    if (!lower_in_order(ast::field(node, KX_NAME("elts")), nb::list(), items, no_keywords, block)) return {};
    return form::replaced(node, {{KX_NAME("elts"), items}});
}

// The values `items`, then the values of the keywords `keywords`, in order,
// into `new_items` and `new_keywords`: the one that holds the refused
// expression lowered, each one before it read first where it must be (a
// starred one's value), the ones after it as they are. False where none holds
// it or its form cannot be written.
bool FormWriter::lower_in_order(nb::handle items, nb::handle keywords, nb::list& new_items, nb::list& new_keywords,
                                nb::list& block) {
    bool found = false;
    auto one_value = [&](nb::handle value) -> nb::object {
        if (found) return nb::borrow(value);
        if (on_path(value)) {
            found = true;
            return lower(value, block);
        }
        if (ast::kind(value) == ast::Kind::Starred)
            return form::replaced(value,
                                  {{KX_NAME("value"), read_first(ast::field(value, KX_NAME("value")), true, block)}});
        return read_first(value, true, block);
    };
    for (nb::handle item : items) {
        nb::object value = one_value(item);
        if (!value.is_valid()) return false;
        new_items.append(value);
    }
    for (nb::handle keyword : keywords) {
        nb::object value = one_value(ast::field(keyword, KX_NAME("value")));
        if (!value.is_valid()) return false;
        new_keywords.append(form::replaced(keyword, {{KX_NAME("value"), value}}));
    }
    return found;
}

namespace {

// ---- printing ----------------------------------------------------------------
//
// A form is printed by the host's ast.unparse, which puts parentheses where
// the code a user writes needs none in one place: the operands of `and` and
// `or`. Each operand is held to a binding one step tighter than the one
// before it, so that the second operand of an `and` is put in parentheses
// where it is a `not`, the third where it is a comparison, and further on
// anything but a name, a constant or what ends in brackets of its own (`a and
// (not b)`, `a and b and (c < d)`). The unparser of Python 3.11 (in ast.py)
// prints so, and so does that of 3.14 (moved to the module _ast_unparse), the
// same code; 3.11 is the oldest version this package runs on. So an operand
// that the host would print otherwise than in the first place is printed
// alone, as the first operand of an operation of its kind, where the
// parentheses it gets are the ones it needs, and that text is put in the
// operation as a name, which the host prints as it is. Nested operations of
// the same kind are joined into one first (`(a and b) and c` evaluates as `a
// and b and c`).

// Whether the host prints `operand` at place `place` of the operation `op` as
// it prints it first. The second place's rule is stricter than the first's by
// one step: only a `not` under `and`, or an `and` under `or`, is put in
// parentheses there and not first.
bool prints_alike(nb::handle operand, std::size_t place, nb::handle op) {
    if (place == 0) return true;
    const ast::Kind kind = ast::kind(operand);
    if (place == 1) {
        if (ast::kind(op) == ast::Kind::And)
            return kind != ast::Kind::UnaryOp || ast::kind(ast::field(operand, KX_NAME("op"))) != ast::Kind::Not;
        return kind != ast::Kind::BoolOp;  // an `or` is joined into the operation
    }
    // A name, a constant, or what ends in brackets of its own: no place puts
    // it in parentheses.
    switch (kind) {
        case ast::Kind::Name:
        case ast::Kind::Attribute:
        case ast::Kind::Subscript:
        case ast::Kind::Call:
        case ast::Kind::List:
        case ast::Kind::Dict:
        case ast::Kind::Set: return true;
        case ast::Kind::Constant: {
            PyObject* raw = ast::field(operand, KX_NAME("value")).ptr();
            return !PyLong_Check(raw) && !PyFloat_Check(raw) && !PyComplex_Check(raw);
        }
        default: return false;
    }
}

// `operand` as the host prints it in the first place of the operation `op`:
// the operation of it and an empty name, printed without its separator.
std::string printed_first(nb::handle op, nb::handle operand) {
    const std::string text = ast::unparse(bool_op(op, form::list_of({operand, form::name("")})));
    const std::string_view separator = ast::kind(op) == ast::Kind::And ? " and " : " or ";
    return text.substr(0, text.size() - separator.size());
}

// A copy of `value` (a node, a list of nodes, or a field's plain value) with
// each operation `and` or `or` joined with the nested operations of its kind
// and each operand the host would print otherwise than first put in as the
// text it has there; `value` itself where nothing in it changes.
nb::object prepared(nb::handle value) {
    PyObject* raw = value.ptr();
    if (value.is_none() || PyUnicode_Check(raw) || PyLong_Check(raw) || PyFloat_Check(raw)) return nb::borrow(value);
    if (PyList_Check(raw)) {
        // Copied from the first item that changes.
        nb::list items;
        bool changed = false;
        const Py_ssize_t count = PyList_GET_SIZE(raw);
        for (Py_ssize_t i = 0; i < count; ++i) {
            nb::handle item = PyList_GET_ITEM(raw, i);
            nb::object copy = prepared(item);
            if (!changed && !copy.is(item)) {
                changed = true;
                for (Py_ssize_t k = 0; k < i; ++k) items.append(nb::handle(PyList_GET_ITEM(raw, k)));
            }
            if (changed) items.append(copy);
        }
        return changed ? nb::object(items) : nb::borrow(value);
    }
    const ast::Kind kind = ast::kind(value);
    // A node that holds no operation: a name, a constant, an operator or a
    // context (the kinds from And to Del).
    const bool operator_or_context = kind >= ast::Kind::And && kind <= ast::Kind::Del;
    if (kind == ast::Kind::Name || kind == ast::Kind::Constant || operator_or_context) return nb::borrow(value);
    if (kind == ast::Kind::Other) {
        // A field's plain value, or a node of a class the kind table does not
        // name (a pattern), whose fields are looked through.
        const int is_node = PyObject_IsInstance(raw, host::module_attr("ast", "AST").ptr());
        if (is_node < 0) throw nb::python_error();
        if (is_node == 0) return nb::borrow(value);
    }
    // The host reads the line of an assignment or a loop (for a comment it
    // may carry): a statement the form makes has none of its own.
    if ((kind == ast::Kind::Assign || kind == ast::Kind::For) && !nb::hasattr(value, "lineno"))
        nb::setattr(value, "lineno", nb::int_(0));
    if (kind == ast::Kind::BoolOp) {
        nb::object op = ast::field(value, KX_NAME("op"));
        nb::object values = ast::field(value, KX_NAME("values"));
        nb::list joined;
        for (nb::handle operand : values) joined_into(op, operand, joined);
        // Changed where an operation was joined in.
        bool changed = nb::len(joined) != nb::len(values);
        for (std::size_t i = 0; !changed && i < nb::len(joined); ++i) changed = !joined[i].is(values[i]);
        nb::list operands;
        for (nb::handle operand : joined) {
            nb::object inner = prepared(operand);
            changed = changed || !inner.is(operand);
            if (prints_alike(operand, nb::len(operands), op)) {
                operands.append(inner);
            } else {
                operands.append(form::name(printed_first(op, inner)));
                changed = true;
            }
        }
        return changed ? bool_op(op, operands) : nb::borrow(value);
    }
    // Copied at the first field that changes.
    nb::object copy = nb::borrow(value);
    ast::for_each_field(value, [&](nb::handle field, nb::handle held) {
        nb::object changed = prepared(held);
        if (changed.is(held)) return;
        if (copy.is(value)) {
            copy = form::replaced(value, {{field, changed}});
        } else {
            nb::setattr(copy, field, changed);
        }
    });
    return copy;
}

// The statements as the host prints them, a line each, without indentation
// at the top; a name that holds lines printed already (form::printed_lines)
// is set in with each line indented as the line it stands on.
std::string printed(nb::handle statements) {
    nb::list body;
    for (nb::handle statement : statements) body.append(prepared(statement));
    // A statement alone is printed as it stands, without a module.
    return form::set_in(ast::unparse(nb::len(body) == 1 ? nb::object(body[0])
                                                        : ast::new_node(ast::Kind::Module, body, nb::list())),
                        [](std::string_view lines) { return std::string(lines); });
}

// The lines of `text` as a block of a note, each indented by `indent` more
// than the note's own four spaces.
std::string as_block(const std::string& text, std::size_t indent) {
    std::string block;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) block += "\n" + std::string(4 + indent, ' ') + text.substr(start, end - start);
        start = end + 1;
    }
    return block;
}

// The rewritten statement, its bodies named in angle brackets.
struct Rewritten {
    nb::list statements;  // the statements that take the statement's place
    bool one_line = false;
};

// A copy of the statement `stmt` with its field `field` holding `value` and
// its bodies named in angle brackets. The `else` of an `if` that holds an
// `elif` chain is named as that chain written to begin with `if`.
nb::object with_placeholders(nb::handle stmt, nb::handle field, nb::handle value) {
    const ast::Kind kind = ast::kind(stmt);
    if (kind == ast::Kind::If) {
        nb::object orelse = ast::field(stmt, KX_NAME("orelse"));
        const bool elif_follows = nb::len(orelse) == 1 && is_elif(orelse[0], stmt);
        nb::list body = placeholder_block(ast::field(stmt, KX_NAME("body")), diag_text<Diag::note_form_if_body>());
        nb::list else_block = placeholder_block(orelse, elif_follows ? diag_text<Diag::note_form_elif_chain>()
                                                                     : diag_text<Diag::note_form_else_statements>());
        return form::replaced(stmt, {{field, value}, {KX_NAME("body"), body}, {KX_NAME("orelse"), else_block}});
    }
    if (kind == ast::Kind::For) {
        nb::list body = placeholder_block(ast::field(stmt, KX_NAME("body")), diag_text<Diag::note_form_loop_body>());
        nb::list else_block = placeholder_block(ast::field(stmt, KX_NAME("orelse")),
                                                diag_text<Diag::note_form_loop_else_statements>());
        return form::replaced(stmt, {{field, value}, {KX_NAME("body"), body}, {KX_NAME("orelse"), else_block}});
    }
    return form::replaced(stmt, {{field, value}});
}

// An augmented assignment to an item or an attribute reads its target (the
// object, the index, and the value there) before its value: where code is
// moved out of the value, the target's parts that reads_first names and its
// value are read into variables first, the operation applied to the variable
// and the result stored back. Null where the statement keeps its target.
std::optional<Rewritten> target_read_first(nb::handle stmt, nb::handle part, FormWriter& writer) {
    nb::object target = ast::field(stmt, KX_NAME("target"));
    const ast::Kind target_kind = ast::kind(target);
    if (target_kind != ast::Kind::Subscript && target_kind != ast::Kind::Attribute) return std::nullopt;
    if (!writer.reads_first(target, writer.target_moves())) return std::nullopt;
    nb::list block;
    nb::object object = writer.read_first(ast::field(target, KX_NAME("value")), true, block);
    nb::object place = target_kind == ast::Kind::Subscript
                           ? ast::new_node(ast::Kind::Subscript, object,
                                           writer.read_first(ast::field(target, KX_NAME("slice")), true, block))
                           : ast::new_node(ast::Kind::Attribute, object, ast::field(target, KX_NAME("attr")));
    nb::object current = writer.value_variable(place, block);
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    block.append(ast::new_node(ast::Kind::AugAssign, current, ast::field(stmt, KX_NAME("op")), value));
    block.append(ast::new_node(ast::Kind::Assign, form::list_of({place}), current));
    Rewritten result;
    result.statements = block;
    return result;
}

// The field of `stmt` that holds `part` where the statement's code may be
// moved before the statement: its value, test or iterable, which Python
// evaluates first. Null for any other place (a target).
nb::object movable_field(nb::handle stmt, nb::handle part) {
    const Holding held = holding(stmt, part);
    if (!held.field.is_valid() || held.in_list) return {};
    const std::string name = nb::cast<std::string>(held.field);
    bool movable = false;
    switch (ast::kind(stmt)) {
        case ast::Kind::Return:
        case ast::Kind::Assign:
        case ast::Kind::AnnAssign:
        case ast::Kind::AugAssign:
        case ast::Kind::Expr:
        case ast::Kind::Assert: movable = name == "value" || name == "test"; break;
        case ast::Kind::If:
        case ast::Kind::While: movable = name == "test"; break;
        case ast::Kind::For: movable = name == "iter"; break;
        default: break;
    }
    return movable ? held.field : nb::object();
}

bool is_unpacked(nb::handle target) {
    const ast::Kind kind = ast::kind(target);
    return kind == ast::Kind::Tuple || kind == ast::Kind::List;
}

// The tuple (or list) target `target`, one of whose items holds the refused
// expression, assigned `source` into `block`: the value unpacked in one
// statement into the items before that one, as they stand, and new variables
// from it on, since Python assigns the items from left to right, evaluating
// each one's parts as it assigns it; then that item after its statements, and
// the items after it. False where an item is starred.
bool unpacked(nb::handle target, nb::handle source, FormWriter& writer, nb::list& block) {
    nb::object items = ast::field(target, KX_NAME("elts"));
    const std::size_t count = nb::len(items);
    std::size_t at = count;
    for (std::size_t k = 0; k < count; ++k) {
        if (ast::kind(items[k]) == ast::Kind::Starred) return false;
        if (at == count && writer.on_path(items[k])) at = k;
    }
    if (at == count) return false;
    nb::list names;
    std::vector<nb::object> variables;
    for (std::size_t k = 0; k < count; ++k) {
        if (k < at) {
            names.append(items[k]);
        } else {
            variables.push_back(form::name(writer.value_name()));
            names.append(variables.back());
        }
    }
    block.append(ast::new_node(ast::Kind::Assign, form::list_of({ast::new_node(ast::Kind::Tuple, names)}), source));
    for (std::size_t k = at; k < count; ++k) {
        nb::object item = items[k];
        nb::handle variable = variables[k - at];
        if (k > at) {
            block.append(ast::new_node(ast::Kind::Assign, form::list_of({item}), variable));
        } else if (is_unpacked(item)) {
            if (!unpacked(item, variable, writer, block)) return false;
        } else {
            nb::object written = writer.lower(item, block);
            if (!written.is_valid()) return false;
            block.append(ast::new_node(ast::Kind::Assign, form::list_of({written}), variable));
        }
    }
    return true;
}

// A target of an assignment that holds the refused expression, `part`. An
// augmented assignment evaluates its target's parts, reads the place, then
// evaluates its value: the target's statements go first, and the assignment
// keeps its value. A plain assignment evaluates its value first, then assigns
// its targets from left to right, evaluating each one's parts as it assigns
// it: the value is read first where it must be (reads_first), and each
// target is assigned it in its turn, the one that holds the refused
// expression after its statements (a tuple target unpacks it). Null for any
// other target (an annotated assignment's, a loop's).
std::optional<Rewritten> in_target(nb::handle stmt, nb::handle part, FormWriter& writer) {
    const ast::Kind kind = ast::kind(stmt);
    const Holding held = holding(stmt, part);
    if (!held.field.is_valid()) return std::nullopt;
    const std::string field = nb::cast<std::string>(held.field);
    Rewritten result;
    nb::list block;
    if (kind == ast::Kind::AugAssign && field == "target") {
        nb::object target = writer.lower(part, block);
        if (!target.is_valid()) return std::nullopt;
        block.append(ast::new_node(ast::Kind::AugAssign, target, ast::field(stmt, KX_NAME("op")),
                                   ast::field(stmt, KX_NAME("value"))));
        result.statements = block;
        return result;
    }
    if (kind != ast::Kind::Assign || field != "targets") return std::nullopt;
    nb::object targets = ast::field(stmt, KX_NAME("targets"));
    nb::object value = ast::field(stmt, KX_NAME("value"));
    // A tuple that is the only target unpacks the value where Python does.
    nb::object source =
        nb::len(targets) == 1 && is_unpacked(part) ? value : writer.read_first(value, true, block);
    for (nb::handle target : targets) {
        if (!target.is(part)) {
            block.append(ast::new_node(ast::Kind::Assign, form::list_of({target}), source));
        } else if (is_unpacked(part)) {
            if (!unpacked(part, source, writer, block)) return std::nullopt;
        } else {
            nb::object written = writer.lower(part, block);
            if (!written.is_valid()) return std::nullopt;
            block.append(ast::new_node(ast::Kind::Assign, form::list_of({written}), source));
        }
    }
    result.statements = block;
    return result;
}

std::optional<Rewritten> rewritten(nb::handle stmt, nb::handle part, FormWriter& writer) {
    Rewritten result;
    nb::list block;
    const ast::Kind kind = ast::kind(stmt);
    // Where nothing moves, what the refused expression becomes takes its
    // place, wherever that stands, and the statement keeps one line.
    if (!writer.target_moves()) {
        nb::object value = writer.lower(part, block);
        nb::object changed = value.is_valid() ? with_child(stmt, part, value) : nb::object();
        if (!changed.is_valid() || nb::len(block) != 0) return std::nullopt;
        // Only the statement's first line is written: its bodies print
        // nothing (`changed` is a copy of the statement's own).
        if (kind == ast::Kind::If || kind == ast::Kind::For || kind == ast::Kind::While) {
            nb::setattr(changed, "body", nb::list());
            nb::setattr(changed, "orelse", nb::list());
        }
        result.statements.append(changed);
        result.one_line = true;
        return result;
    }
    nb::object field = movable_field(stmt, part);
    if (!field.is_valid()) return in_target(stmt, part, writer);
    if (kind == ast::Kind::AugAssign)
        if (std::optional<Rewritten> read_first = target_read_first(stmt, part, writer)) return read_first;
    nb::object value = writer.lower(part, block);
    if (!value.is_valid()) return std::nullopt;
    if (kind == ast::Kind::While) {
        // The test's statements at the top of the body of a `while True:`
        // loop, which ends with `break` where the test fails. The loop's
        // `else` goes before that `break`, or, where a `break` or `continue`
        // in it acts on the loop around it, after the loop, under an `if` on a
        // variable set before that `break`.
        const std::string loop_else = diag_text<Diag::note_form_loop_else_statements>();
        nb::object orelse = ast::field(stmt, KX_NAME("orelse"));
        const bool kept_apart = nb::len(orelse) != 0 && holds_loop_control(orelse);
        nb::list fails;
        std::string ended;
        if (kept_apart) {
            ended = writer.new_name("ended");
            result.statements.append(form::assign(ended, form::boolean(false)));
            fails.append(form::assign(ended, form::boolean(true)));
        } else if (nb::len(orelse) != 0) {
            fails.append(placeholder(loop_else));
        }
        fails.append(ast::new_node(ast::Kind::Break));
        block.append(if_node(not_of(value), fails, nb::list()));
        block.append(placeholder(diag_text<Diag::note_form_loop_body>()));
        result.statements.append(ast::new_node(ast::Kind::While, form::boolean(true),
                                               block, nb::list()));
        if (kept_apart)
            result.statements.append(
                if_node(form::name(ended), form::list_of({placeholder(loop_else)}), nb::list()));
        return result;
    }
    for (nb::handle statement : block) result.statements.append(statement);
    // An expression statement whose value is now a variable does nothing more.
    if (kind != ast::Kind::Expr || ast::kind(value) != ast::Kind::Name)
        result.statements.append(with_placeholders(stmt, field, value));
    return result;
}

}  // namespace

std::optional<StatementForm> statement_form(nb::handle expr,
                                            std::function<std::string(std::string_view base)> new_name,
                                            IsModuleName is_module_name, const TargetForm& target,
                                            ExpressionQuestions& questions, const ControlFlowContext& ctx) {
    const StatementFrame* frame = ctx.statement_frame();
    if (frame == nullptr) return std::nullopt;
    std::vector<nb::object> path = path_to(frame->stmt(), expr);
    if (path.empty()) return std::nullopt;
    nb::object part = path.front();
    FormWriter writer(std::move(new_name), std::move(is_module_name), target, questions);
    writer.set_path(path);
    writer.set_statement(frame->stmt());
    const std::optional<Rewritten> written = rewritten(frame->stmt(), part, writer);
    if (!written) return std::nullopt;
    const std::string text = printed(written->statements);
    const bool elif = frame->enclosing() != nullptr && is_elif(frame->stmt(), frame->enclosing()->stmt());
    StatementForm result;
    if (written->one_line) {
        result.one_line = true;
        result.text = (elif ? "el" : "") + text.substr(0, text.find('\n'));
        return result;
    }
    result.text = elif ? "\n    else:" + as_block(text, 4) : as_block(text, 0);
    return result;
}

namespace {

// The type the compiler gives `node` where the function's variables and
// parameters and the fields of the model's classes say it: a variable or a
// parameter, a field of one, an item of a list; a call where `call_type`
// says its type. None for anything else.
std::optional<TypeInfo> known_type(nb::handle node, const ControlFlowContext& ctx, const CallType& call_type) {
    switch (ast::kind(node)) {
        case ast::Kind::Call: {
            if (!call_type) return std::nullopt;
            return call_type(node, [&](nb::handle expr) { return known_type(expr, ctx, call_type); });
        }
        case ast::Kind::Name: {
            const std::string id = ast::str_field(node, KX_NAME("id"));
            const Variable* variable = ctx.lookup_variable(id);
            const std::optional<std::int64_t> temp = variable != nullptr ? variable->temp_index : ctx.param_temp(id);
            const TempInfo* type = temp ? ctx.temp_types.find(*temp) : nullptr;
            if (type == nullptr) return std::nullopt;
            return *type;
        }
        case ast::Kind::Attribute: {
            const std::optional<TypeInfo> object = known_type(ast::field(node, KX_NAME("value")), ctx, call_type);
            if (!object || !is_user_defined_object(*object)) return std::nullopt;
            const ClassQuestions classes(ctx);
            const std::optional<std::size_t> index = classes.class_index(object->instance_type);
            if (!index) return std::nullopt;
            return classes.field_type_at(*index, ast::str_field(node, KX_NAME("attr")));
        }
        case ast::Kind::Subscript: {
            const std::optional<TypeInfo> list = known_type(ast::field(node, KX_NAME("value")), ctx, call_type);
            if (!list || !is_list(*list)) return std::nullopt;
            return list_element_type(*list);
        }
        default: return std::nullopt;
    }
}

// Whether the compiler reads `node` by calling a method of the model's own.
bool calls_a_method_to_read(nb::handle node, const ControlFlowContext& ctx) {
    const ast::Kind kind = ast::kind(node);
    if (kind == ast::Kind::Subscript) {
        const std::optional<TypeInfo> object = known_type(ast::field(node, KX_NAME("value")), ctx, {});
        return object && is_user_defined_object(*object) &&
               ClassQuestions(ctx).has_user_dunder(object->instance_type, "__getitem__");
    }
    if (kind != ast::Kind::Compare) return false;
    bool equality = false;
    for (nb::handle op : ast::field(node, KX_NAME("ops"))) {
        const ast::Kind op_kind = ast::kind(op);
        equality = equality || op_kind == ast::Kind::Eq || op_kind == ast::Kind::NotEq || op_kind == ast::Kind::In ||
                   op_kind == ast::Kind::NotIn;
    }
    if (!equality) return false;
    // Objects of a class with an __eq__ of its own, or lists of them, compare by it.
    for (const nb::object& operand : operands_of(node)) {
        const std::optional<TypeInfo> type = known_type(operand, ctx, {});
        if (type && type->runtime == Runtime::Object && !type->instance_type.empty() &&
            ClassQuestions(ctx).has_user_eq(type->instance_type))
            return true;
    }
    return false;
}

}  // namespace

ExpressionQuestions::Walk& ExpressionQuestions::walk_of(nb::handle expr) {
    for (Walk& walk : walks_)
        if (walk.expr.is(expr)) return walk;
    Walk& walk = walks_.emplace_back();
    walk.expr = nb::borrow(expr);
    return walk;
}

// Whether `test` holds for the walk's expression or a node below it, as the
// host's ast.walk gives them. The walk is made at the first question that
// needs it, and run to its end before its nodes are tested: a walk left
// suspended is closed when it is dropped, and Python drops what a signal's
// handler raises while a generator closes.
template <class Test>
bool ExpressionQuestions::holds_a_node(Walk& walk, Test&& test) {
    if (!walk.begun) {
        const nb::list nodes(host::module_attr("ast", "walk")(walk.expr));
        for (nb::handle node : nodes) walk.nodes.push_back(nb::borrow(node));
        walk.begun = true;
    }
    for (const nb::object& node : walk.nodes)
        if (test(nb::handle(node))) return true;
    return false;
}

const std::string& ExpressionQuestions::text(nb::handle expr) {
    Walk& walk = walk_of(expr);
    if (!walk.text) {
        // The host prints an expression without `and` or `or` as a user
        // writes it. A name or a constant holds none: that question, which
        // needs no walk, is asked first.
        const bool joins = !is_name_or_constant(expr) && holds_a_node(walk, [](nb::handle node) {
            return ast::kind(node) == ast::Kind::BoolOp;
        });
        walk.text = joins ? printed(form::list_of({form::statement(expr)})) : ast::unparse(expr);
    }
    return *walk.text;
}

std::optional<TypeInfo> ExpressionQuestions::known_type(nb::handle expr) const {
    return kx::known_type(expr, ctx_, call_type_);
}

CodeRun ExpressionQuestions::code_run(nb::handle expr) {
    Walk& walk = walk_of(expr);
    if (!walk.run) {
        // A name or a constant runs nothing, and a call runs code: neither
        // needs a walk. A call below decides, wherever it stands; the
        // question of a read through a method, which looks up types, is
        // asked only of an expression that holds none, whose walk has given
        // every node.
        const auto is_call = [](nb::handle node) { return ast::kind(node) == ast::Kind::Call; };
        if (is_name_or_constant(expr)) {
            walk.run = CodeRun::None;
        } else if (is_call(expr) || holds_a_node(walk, is_call)) {
            walk.run = CodeRun::Call;
        } else {
            const bool model_method =
                holds_a_node(walk, [&](nb::handle node) { return calls_a_method_to_read(node, ctx_); });
            walk.run = model_method ? CodeRun::ModelMethod : CodeRun::None;
        }
    }
    return *walk.run;
}

}  // namespace kx

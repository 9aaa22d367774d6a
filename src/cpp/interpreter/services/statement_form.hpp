// The form a note suggests in place of a refused expression, made as code: one
// rewrite of the statement that holds the expression. What the refused
// expression becomes is written in its place; where it needs statements (the
// steps that take an item, the assignment of an operand a chain shares that
// holds a call), the rewrite moves them out of the statement, and with them
// each part that Python evaluates before them and that is more than a name, a
// constant or an attribute of a module's name, assigned to new variables in
// Python's order of evaluation (the target of an augmented assignment and the
// object of a called method included). Moved code has an effect, so where a
// part is evaluated only on a condition (after `and` or `or`, in a branch of a
// conditional expression, from the third operand of a chain on), its
// statements go under an `if` on a variable that keeps the outcome of the
// test, assigned once before them, since they may change what the test reads.
// In the test of a `while` loop they go at the top of the body of a `while
// True:` loop, and in the test of an `elif` inside an `else:`. Where nothing
// moves, the statement keeps one line. The form is printed by the host's
// ast.unparse; the bodies of the statement are named in angle brackets
// (`<the body of the loop>`).
#pragma once

#include "host/host.hpp"
#include "interpreter/type_model/types.hpp"

#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;
class FormWriter;

// What evaluating an expression runs that may change anything, or give
// another value when run again: a call it holds, or, where it holds none, a
// read that the compiler turns into a call of a method of the model's own (an
// item of an object whose class defines __getitem__, `==`, `!=`, `in` or `not
// in` on objects whose class defines __eq__). A form reads such an operand
// that a chain shares into a variable, once. The types of the objects read
// are those of the function's variables and parameters, their fields and the
// items of lists.
enum class CodeRun { None, Call, ModelMethod };

// The questions a note asks of the expressions of the statement it writes
// out: an expression's text, and what evaluating it runs. Each is answered
// from the nodes the host's ast.walk gives for the expression, walked once:
// the walk is taken only as far as the questions asked of it need, and kept,
// with the answers, for the next question of the same expression (known by
// its identity; it is held, so no other object takes it). A name or a
// constant, signed or not, is answered without a walk: it holds none of the
// nodes asked about; so is whether a call runs code. A note asks several
// questions of one operand, and some more than once (each place that writes
// a chain's operand asks what it runs). One object serves one note, or one
// pass over a chain's operands; code_run answers with the types the function
// has when it is first asked.
//
// The type of a call is not the function's variables' to tell: `call_type`,
// where given, tells it (the compiler's call resolution, in a layer above),
// given the call and a way to ask the type of another expression (its
// receiver, its arguments). Without it, known_type gives none for a call.
using KnownType = std::function<std::optional<TypeInfo>(nb::handle expr)>;
using CallType = std::function<std::optional<TypeInfo>(nb::handle call, const KnownType& known_type)>;

class ExpressionQuestions {
public:
    explicit ExpressionQuestions(const ControlFlowContext& ctx, CallType call_type = {})
        : ctx_(ctx), call_type_(std::move(call_type)) {}
    ExpressionQuestions(const ExpressionQuestions&) = delete;
    ExpressionQuestions& operator=(const ExpressionQuestions&) = delete;

    // The text of the expression `expr` as a form prints it.
    const std::string& text(nb::handle expr);
    // What evaluating `expr` runs (CodeRun).
    CodeRun code_run(nb::handle expr);
    // Whether evaluating `expr` runs code (code_run says what).
    bool runs_code(nb::handle expr) { return code_run(expr) != CodeRun::None; }
    // The type the compiler gives `expr` where the function's variables and
    // parameters and the fields of the model's classes say it (a variable, a
    // field of one, an item of a list), or where call_type says the type of a
    // call (a field or an item of its value too); none for anything else.
    std::optional<TypeInfo> known_type(nb::handle expr) const;

private:
    // One expression's walk and the answers found in it.
    struct Walk {
        nb::object expr;
        bool begun = false;             // whether the host's walk has been made
        std::vector<nb::object> nodes;  // the nodes it gave, in its order
        std::optional<CodeRun> run;
        std::optional<std::string> text;
    };
    Walk& walk_of(nb::handle expr);
    template <class Test>
    bool holds_a_node(Walk& walk, Test&& test);

    const ControlFlowContext& ctx_;
    CallType call_type_;
    std::deque<Walk> walks_;  // a few operands a note; stable addresses as it grows
};

// Writes what the refused expression becomes: appends the statements that
// stand for its evaluation to `block` (a list of statement nodes) and returns
// the expression that stands for its value after them. `moves` says
// beforehand whether it appends any. `value_type`, where given, is the type
// the compiler gives the value of the conditional expression `conditional`
// (which holds the refused expression in a branch) once the refused
// expression is written as the target writes it; none where it cannot tell.
// The variable that takes that value is declared with it before the `if`.
// `class_named`, where given, is how the function's code names the class of
// an object of the type `type` (a dotted path such as `m.Order`), a name that
// `taken` says the form has given to a variable of its own passed over; none
// where no name reaches the class. A variable that holds such an object is
// declared `C | None`, first holding None; a list of such objects is declared
// with the class as its items' type (`list[C]`), the whole list's type then
// passed as `type`. `value_type` is asked, too, of an operand of `and` or
// `or` that the form keeps in a variable of its own, in a test, where the
// operand's text does not tell that it is a truth value: the variable is
// assigned a truth value made of it (FormWriter::truth). Where `value_type` is
// not given, the function's variables and the calls' declared types tell
// the type (ExpressionQuestions::known_type); no truth value is made of an
// operand whose type neither tells, and no form.
// `list_named`, where given, is how the function's code names the type of a
// list (`list`, `List`, `t.List`): the name a declaration of a list writes;
// none where no name compiles there. Without it, `list`. `hides_builtin`,
// where given, says whether the function's names hide the built-in `name`:
// where they hide `len`, the form counts a list's items with a loop of its
// own; where they hide `bool`, no truth value is made of an object. Without
// it, none is hidden. `kept_mixed`, where given, hears of an `and` or `or`
// that holds the refused expression, whose value is kept (not taken only as a
// truth value) and whose operands are of kinds no one variable holds (a list
// and a Bool): `operands` are their types, in order, and `truth` the
// operation with each operand made a truth value (FormWriter::truth), which
// keeps its truth alone; null where that needs statements. No form is
// written then.
struct TargetForm {
    std::function<nb::object(FormWriter& writer, nb::list& block)> write;
    std::function<bool(const FormWriter& writer)> moves;
    std::function<std::optional<TypeInfo>(nb::handle conditional)> value_type;
    std::function<std::optional<std::string>(const TypeInfo& type,
                                             const std::function<bool(std::string_view name)>& taken)>
        class_named;
    std::function<std::optional<std::string>()> list_named;
    std::function<bool(std::string_view name)> hides_builtin;
    std::function<void(nb::handle operation, const std::vector<TypeInfo>& operands, nb::handle truth)> kept_mixed;
};

// Whether a name reads a value of the function's module (a module, a class, a
// constant) rather than a variable of the function: such a name reads the
// same value wherever it stands, and so do its attributes (`np.random`).
using IsModuleName = std::function<bool(std::string_view name)>;

// The rewrite of one statement for one refused expression in it.
class FormWriter {
public:
    FormWriter(std::function<std::string(std::string_view base)> new_name, IsModuleName is_module_name,
               TargetForm target_form, ExpressionQuestions& questions)
        : new_name_(std::move(new_name)),
          is_module_name_(std::move(is_module_name)),
          target_form_(std::move(target_form)),
          questions_(questions) {}

    // A name for a new variable: none that the function uses, none given
    // before, and none the form writes for a class (class_path).
    std::string new_name(std::string_view base);
    // `value` assigned to a new variable in `block`; returns the variable.
    nb::object assigned(nb::handle value, std::string_view base, nb::list& block);
    // A chained comparison written as single comparisons joined by `and`:
    // an operand it shares that runs code (runs_code) is read once into a
    // variable, any other is written at both its reads.
    nb::object comparisons(nb::handle chain, nb::list& block) { return compare(chain, {}, block); }
    // Whether `comparisons` moves code out of the statement for `chain`.
    bool comparisons_move(nb::handle chain) const;

    // `node`, which holds the refused expression, as statements in `block`
    // and the expression that stands for its value; null where no form can be
    // written (a comprehension or a lambda evaluates it apart from the
    // statement; a branch of a conditional expression whose value has no type
    // the form can declare, and whose other branch cannot be evaluated first
    // or is None).
    nb::object lower(nb::handle node, nb::list& block);
    // The set of nodes from the statement down to the refused expression.
    void set_path(std::vector<nb::object> path) { path_ = std::move(path); }
    // Whether the code written for the refused expression moves statements
    // out of the statement.
    bool target_moves() const;
    // The one rule for what is read first: whether `part`, which Python
    // evaluates before code that `moved` says is moved out of the statement
    // (statements that may change what it reads, or raise where it raises
    // too), is read into a variable before that code. Only a part that reads
    // the same and cannot raise wherever it stands is not (is_fixed).
    bool reads_first(nb::handle part, bool moved) const;
    // `part` as read before that code: a variable where reads_first says so.
    nb::object read_first(nb::handle part, bool moved, nb::list& block);
    // A name or a constant, signed or not, or an attribute of a name of the
    // module (a module, a class): it reads the same before and after any code
    // of the function and cannot raise. An attribute of anything else may
    // raise (its object may be None) or change. The one test of what is
    // fixed: every part of a form asks it.
    bool is_fixed(nb::handle node) const;
    // Whether evaluating `node` runs code (ExpressionQuestions::runs_code).
    // A fixed part (is_fixed) runs none; that question, which needs no walk,
    // is asked first.
    bool runs_code(nb::handle node) const { return !is_fixed(node) && questions_.runs_code(node); }
    // A copy of `node`, on the path, with the refused expression in it
    // replaced by `value`; null where `node` is not on the path.
    nb::object with_target(nb::handle node, nb::handle value) const;
    // `value` assigned to a new variable named v, w, then v1, v2, ...
    nb::object value_variable(nb::handle value, nb::list& block);
    // The name of the next such variable.
    std::string value_name();

    // Whether `node` is on the path from the statement to the refused expression.
    bool on_path(nb::handle node) const;
    // The statement the form rewrites, whose expressions the path starts in.
    void set_statement(nb::handle stmt) { stmt_ = nb::borrow(stmt); }

private:
    // How each operand of a chain is written.
    struct OperandPlan {
        bool moves = false;     // code with an effect is moved out for it (it holds a call or the refused expression)
        bool variable = false;  // read into a variable in its turn
    };
    std::vector<OperandPlan> operand_plan(nb::handle node, std::optional<std::size_t> on_path) const;
    // The plan's rule for operand j of a chain whose last operand is `last`,
    // written as `value`, with the plan of the operands after it made.
    OperandPlan operand_plan_at(nb::handle value, std::size_t j, std::size_t last,
                                const std::vector<OperandPlan>& plan) const;
    nb::object compare(nb::handle node, std::optional<std::size_t> on_path, nb::list& block);
    nb::object operand_value(nb::handle node, std::size_t j, std::optional<std::size_t> on_path,
                             const std::vector<OperandPlan>& plan, nb::list& block);
    nb::object compare_from(nb::handle node, std::size_t j, nb::object previous, std::optional<std::size_t> on_path,
                            const std::vector<OperandPlan>& plan, nb::list& block);
    // What `lower` does for each kind of node that may hold the refused
    // expression.
    nb::object lower_in_place(nb::handle node, nb::list& block);
    nb::object lower_bool_op(nb::handle node, nb::list& block);
    nb::object lower_conditional(nb::handle node, nb::list& block);
    nb::object lower_compare(nb::handle node, nb::list& block);
    nb::object lower_one(nb::handle node, nb::handle field, nb::list& block);
    nb::object lower_two(nb::handle node, nb::handle first, nb::handle second, nb::list& block);
    nb::object lower_call(nb::handle node, nb::list& block);
    nb::object lower_display(nb::handle node, nb::list& block);
    bool lower_in_order(nb::handle items, nb::handle keywords, nb::list& new_items, nb::list& new_keywords,
                        nb::list& block);
    nb::object conditional_branch(nb::handle node, nb::list& block);
    // `value` as a truth value the compiler gives the type Bool, with the
    // statements that go before it in `block`; `negated` gives the truth of
    // `not value`. A comparison, `not` or a truth constant is one already
    // (an operand of `and` or `or` under `not` made one in its turn); a
    // number is compared with 0, a list's length with 0 (`len(xs) > 0`, or a
    // count of its items where the form counts them); an object is passed to
    // `bool` (`bool(o)`, `not o` negated), which is what a test of it
    // compiles to and calls the class's own __bool__ or __len__ where it
    // defines one, as Python's truth does.
    // `typed` is the expression whose type is asked (value_type) where the
    // text of `value` does not tell: `value` itself, or what it was before
    // the form wrote it. Null where the type is none of those, or where
    // `block` may not take statements (`statements_allowed` false) and the
    // truth value needs some.
    nb::object truth(nb::handle value, nb::handle typed, bool negated, bool statements_allowed, nb::list& block);
    // Whether the value of `node`, on the path, is taken only as a truth
    // value: it is the test of an `if`, `while`, `assert` or conditional
    // expression, the operand of `not`, or an operand of `and` or `or` whose
    // value is taken so.
    bool only_truth(nb::handle node) const;
    // The type of `node` as value_type gives it, or as the function's
    // variables say it.
    std::optional<TypeInfo> type_of(nb::handle node) const;
    // The type of an operand of `and` or `or`: Bool where its text tells
    // (a comparison, `not`, a truth constant), else type_of.
    std::optional<TypeInfo> operand_type(nb::handle node) const;
    // Whether a form can keep the value of the `and` or `or` `node`, whose
    // value is not taken only as a truth value, where the refused expression
    // is in its operand `at`: the operands before it go into a variable of
    // the form's own, which takes that operand's value after, so their types
    // must fit one variable. They do where the operands are of one kind (the
    // same class, Optional or not); where they are numbers of mixed types,
    // the variable is declared with the type the compiler gives the
    // operation (`declared`). Where the compiler refuses the operation for
    // mixing kinds (a list and a Bool), no form can keep its value:
    // kept_mixed hears of it. Where a type cannot be known, the operands are
    // kept as they are.
    bool kept_value_fits(nb::handle node, std::size_t at, nb::object& declared);
    // Whether the function's names hide the built-in `name` (the target's
    // hides_builtin).
    bool hides_builtin(std::string_view name) const {
        return target_form_.hides_builtin && target_form_.hides_builtin(name);
    }
    // The class of objects of the type `type`, or of the objects a list of
    // that type holds, as the form writes it (the target's class_named), with
    // no name the form has given to a variable; its first name is given to no
    // variable after. None where no name reaches the class.
    std::optional<std::string> class_path(const TypeInfo& type);
    // The annotation of the items of a list of the type `type` (`int`,
    // `Part | None`, `list[float]` for a list of lists of floats: the levels
    // below the list's own); null where it cannot be written.
    nb::object list_item_annotation(const TypeInfo& type);

    std::function<std::string(std::string_view base)> new_name_;
    IsModuleName is_module_name_;
    TargetForm target_form_;
    ExpressionQuestions& questions_;
    std::vector<nb::object> path_;
    nb::object stmt_;
    std::vector<std::string> given_;     // the names given to new variables
    std::vector<std::string> reserved_;  // the first names of the classes the form writes
    mutable std::optional<bool> target_moves_;
    std::size_t values_ = 0;
};

// The form of the statement being compiled with `expr` written as `target`
// says: the lines of code that take the statement's place, each after a
// newline and indented four spaces, or one line alone where the statement
// keeps one line (`return lo <= x and x < hi`, the header of an `if`). None
// where no form can be written: the note says in words what to do. The
// writer asks its questions of the expressions through `questions`, the
// note's own.
struct StatementForm {
    std::string text;
    bool one_line = false;
};
std::optional<StatementForm> statement_form(nb::handle expr,
                                            std::function<std::string(std::string_view base)> new_name,
                                            IsModuleName is_module_name, const TargetForm& target,
                                            ExpressionQuestions& questions, const ControlFlowContext& ctx);

// Nodes a form is built of.
namespace form {
// A field of a node (its name) and the value it is to hold.
struct FieldValue {
    nb::handle field;
    nb::handle value;
};
// A copy of `node` (the host's copy.copy, a shallow one) with each field of
// `changes` holding its value; `node` itself stays as it is.
nb::object replaced(nb::handle node, std::initializer_list<FieldValue> changes);
// A list of the nodes `items`, as a node's field holds them.
nb::list list_of(std::initializer_list<nb::handle> items);
nb::object name(std::string_view id);
nb::object assign(std::string_view target, nb::handle value);
nb::object call(nb::handle func, nb::list args);
nb::object method_call(nb::handle object, const char* method, nb::list args);
nb::object statement(nb::handle expr);
nb::object constant(std::int64_t value);
nb::object boolean(bool value);
// `statement` (an assignment or a loop) with a line: the host reads one for
// a comment it may carry.
nb::object with_line(nb::object statement);
// The statements that count the items of `list` in the new variable `count`,
// walking them with the new variable `item`: `count = 0`, then `for item in
// list:` adding 1 to `count`. The one loop that counts a list's items where
// a form calls no `len`.
nb::list items_counted(std::string_view count, std::string_view item, nb::handle list);
// A statement that stands for `lines`, which the host has printed already (a
// line each, without indentation): the form prints them in its place, each
// line indented as that statement stands. It is a name between marks,
// which set_in puts the lines in for.
nb::object printed_lines(std::string_view lines);
// `text` between marks, as a name holds it: a text printed already, which
// set_in puts in after the host prints the name.
std::string marked(std::string_view text);
// `printed` with each marked text in it replaced by `text_of` that text, each
// line of which after the first is indented as the line the mark stands on
// (the host's textwrap.indent, which leaves a blank line blank).
std::string set_in(std::string_view printed, const std::function<std::string(std::string_view marked)>& text_of);
}  // namespace form

}  // namespace kx

// Typed view of the host's `ast` nodes: node kind by class identity, plus
// line/column accessors. Nodes stay host objects; never keep a handle past the
// life of the tree that owns it.
#pragma once

#include "host/host.hpp"
#include "host/interned_names.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace kx::ast {

#define KX_AST_KINDS(X)                                                                         \
    X(Module) X(FunctionDef) X(AsyncFunctionDef) X(ClassDef) X(Return) X(Delete) X(Assign)      \
    X(AugAssign) X(AnnAssign) X(For) X(AsyncFor) X(While) X(If) X(With) X(AsyncWith) X(Match)   \
    X(Raise) X(Try) X(TryStar) X(Assert) X(Import) X(ImportFrom) X(Global) X(Nonlocal) X(Expr)  \
    X(Pass) X(Break) X(Continue) X(BoolOp) X(NamedExpr) X(BinOp) X(UnaryOp) X(Lambda) X(IfExp)  \
    X(Dict) X(Set) X(ListComp) X(SetComp) X(DictComp) X(GeneratorExp) X(Await) X(Yield)        \
    X(YieldFrom) X(Compare) X(Call) X(FormattedValue) X(JoinedStr) X(Constant) X(Attribute)     \
    X(Subscript) X(Starred) X(Name) X(List) X(Tuple) X(Slice) X(And) X(Or) X(Add) X(Sub)        \
    X(Mult) X(MatMult) X(Div) X(Mod) X(Pow) X(LShift) X(RShift) X(BitOr) X(BitXor) X(BitAnd)    \
    X(FloorDiv) X(Invert) X(Not) X(UAdd) X(USub) X(Eq) X(NotEq) X(Lt) X(LtE) X(Gt) X(GtE) X(Is) \
    X(IsNot) X(In) X(NotIn) X(Load) X(Store) X(Del) X(arguments) X(arg) X(keyword) X(alias)     \
    X(withitem) X(comprehension) X(ExceptHandler) X(match_case) X(TypeAlias)

enum class Kind : std::uint16_t {
#define KX_AST_ENUM(name) name,
    KX_AST_KINDS(KX_AST_ENUM)
#undef KX_AST_ENUM
    Other
};

// Kind of a node by the identity of its class (subclasses of ast classes are
// looked up through their MRO once per class).
Kind kind(nb::handle node);
const char* kind_name(Kind k);
// The host class object for a kind (for example to build nodes); null for a
// kind this interpreter version does not have.
nb::handle node_class(Kind k);

// 1-based line number and 0-based column of a node; nullopt when absent or None.
std::optional<std::int64_t> lineno(nb::handle node);
std::optional<std::int64_t> col_offset(nb::handle node);
std::optional<std::int64_t> end_lineno(nb::handle node);
std::optional<std::int64_t> end_col_offset(nb::handle node);
// Any int attribute of a node; nullopt when absent, None or not an int.
std::optional<std::int64_t> int_attr(nb::handle node, const char* name);
// The same with the attribute name as a str object (an interned name).
std::optional<std::int64_t> int_attr(nb::handle node, nb::handle name);

// ast.unparse(node) as text.
std::string unparse(nb::handle node);

// The host class name of a node ("Delete", "Add", ...).
std::string class_name(nb::handle node);
// The attribute `name` of a node, as the host's attribute lookup gives it.
// For a node of one of the host's own ast classes (no subclass), whose class
// defines no data descriptor of a field's name, the value in the node's own
// namespace is that answer and is read there directly; any other object, or
// a name the namespace lacks, goes through the host's lookup.
nb::object field(nb::handle node, nb::handle name);

// A str field of a node (a name's `id`, an attribute's `attr`); TypeError when
// the field holds something else.
std::string str_field(nb::handle node, const char* field);
std::string str_field(nb::handle node, nb::handle field);

// Calls `visit(name, value)` on each field of `node` in the order of the
// class's _fields, as the host's ast.iter_fields gives them (a field the node
// lacks is skipped).
template <class Visit>
void for_each_field(nb::handle node, Visit&& visit) {
    for (nb::handle field : nb::getattr(node.type(), KX_NAME("_fields"))) {
        PyObject* value = PyObject_GetAttr(node.ptr(), field.ptr());
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            continue;
        }
        nb::object held = nb::steal(value);
        visit(field, nb::handle(held));
    }
}

// Calls `visit` on each node that `node` holds, field by field, as the
// host's ast.iter_child_nodes gives them.
template <class Visit>
void for_each_child(nb::handle node, Visit&& visit) {
    const nb::handle node_base = host::module_attr("ast", "AST");
    auto visit_if_node = [&](nb::handle value) {
        const int is_node = PyObject_IsInstance(value.ptr(), node_base.ptr());
        if (is_node < 0) throw nb::python_error();
        if (is_node != 0) visit(value);
    };
    for_each_field(node, [&](nb::handle, nb::handle held) {
        if (PyList_Check(held.ptr())) {
            for (nb::handle item : held) visit_if_node(item);
        } else {
            visit_if_node(held);
        }
    });
}

// The `id` of every Name node of the tree at `node` (ast.walk order, repeats kept).
std::vector<std::string> name_ids(nb::handle node);

// A new node of the host's class for `k`, built with `args` (keyword
// arguments: nb::arg("field") = value, or the fields in the order of the
// class's _fields), as a note builds the code it shows.
template <class... Args>
nb::object new_node(Kind k, Args&&... args) {
    return nb::borrow(node_class(k))(std::forward<Args>(args)...);
}

}  // namespace kx::ast

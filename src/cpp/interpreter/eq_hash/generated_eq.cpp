// Generated equality: classification of operand types, the classes a chain
// reaches, the synthetic modules, the texts of equality functions and list
// helpers, the equality chain and the lowering of == and != between user objects.
#include "interpreter/eq_hash/generated_eq.hpp"

#include "host/chained_errors.hpp"
#include "host/class_access.hpp"
#include "host/host.hpp"
#include "host/interned_names.hpp"
#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/eq_hash/generated_source.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/type_model/types.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kx {

namespace {

// Reads a missing value and None alike as empty text. Another non-string value raises ValueError
// instead of being converted, so a malformed record cannot pass its repr off as a type name.
std::string text_or_empty(const nb::object& v) {
    if (!v.is_valid() || v.is_none()) return {};
    if (!PyUnicode_Check(v.ptr()))
        host::raise_value_error(diag_text<Diag::type_record_name_not_text>(host::py_repr(v)));
    return host::py_str(v);
}

}  // namespace

// ---- what generated code reads of a type record ------------------------------------------------

std::int64_t int_argument(nb::handle v, const char* what) {
    // PyLong_Check also accepts bool, a subclass of int, so True reads as 1. The argument what
    // only names the value in the error text.
    if (!v.is_valid() || !PyLong_Check(v.ptr()))
        host::raise_value_error(diag_text<Diag::argument_not_int>(what, host::py_repr(v)));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // On overflow the call returns -1 with no Python error set, so the flag has to be tested by
    // itself. Below, -1 is also an ordinary result, and only PyErr_Occurred tells it from a failed
    // conversion.
    if (overflow != 0) host::raise_value_error(diag_text<Diag::argument_out_of_range>(what, host::py_repr(v)));
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(value);
}

// Builds from a Python mapping the same TypeShape that shape_from_type builds from a TypeInfo, so
// the classification below has one form to read. A str passes PyMapping_Check because it supports
// subscripting, hence its explicit exclusion. An absent key leaves the TypeShape default in place.
// None under list_level counts as absent, while None under the two flags is read by its truth
// value and gives false.
TypeShape shape_from_record(nb::handle type_info) {
    if (!type_info.is_valid() || !PyMapping_Check(type_info.ptr()) || PyUnicode_Check(type_info.ptr()))
        host::raise_value_error(diag_text<Diag::type_record_not_a_mapping>(host::py_repr(type_info)));
    TypeShape t;
    t.runtime = text_or_empty(host::get_optional(type_info, KX_NAME("eo_runtime_type")));
    t.instance_type = text_or_empty(host::get_optional(type_info, KX_NAME("instance_type")));
    if (nb::object v = host::get_optional(type_info, KX_NAME("list_level")); v.is_valid() && !v.is_none())
        t.list_level = int_argument(v, "list_level");
    if (nb::object v = host::get_optional(type_info, KX_NAME("eo_can_be_none")); v.is_valid())
        t.can_be_none = host::truthy(v);
    if (nb::object v = host::get_optional(type_info, KX_NAME("compare")); v.is_valid()) t.compare = host::truthy(v);
    return t;
}

TypeShape shape_from_type(const TypeInfo& type) {
    TypeShape t;
    t.runtime = runtime_name(type.runtime);
    t.instance_type = type.instance_type;
    t.list_level = type.list_level;
    t.can_be_none = type.can_be_none;
    // A field with no explicit compare setting takes part in the comparison.
    t.compare = type.compare.value_or(true);
    return t;
}

// Covers user objects at list level 0 and 1 only; other types give the default result, whose kind
// is None. For example, runtime Object with class Point at level 1 gives ObjList of Point, and
// can_be_none then speaks of the elements, not of the list. Levels from 2 up belong to
// nested_list_spec.
OperandClass operand_kind(const TypeShape& t) {
    if (t.runtime != "Object" || !is_user_class_name(t.instance_type)) return {};
    if (t.list_level == 0) return {EqOperandKind::Obj, t.instance_type, t.can_be_none};
    if (t.list_level == 1) return {EqOperandKind::ObjList, t.instance_type, t.can_be_none};
    return {};
}

// Starts at level 2, so a type is never classified both here and by operand_kind. The scalar
// elements get no elem_class and are marked not nullable whatever can_be_none says; callers use
// the presence of elem_class to decide whether there is a class whose equality must be generated
// too.
std::optional<NestedListSpec> nested_list_spec(const TypeShape& t) {
    if (t.list_level < 2) return std::nullopt;
    if (t.runtime == "Int") return NestedListSpec{"int", t.list_level, false, std::nullopt};
    if (t.runtime == "Bool") return NestedListSpec{"bool", t.list_level, false, std::nullopt};
    if (t.runtime == "Float") return NestedListSpec{"float", t.list_level, false, std::nullopt};
    if (t.runtime != "Object" || !is_user_class_name(t.instance_type)) return std::nullopt;
    return NestedListSpec{t.instance_type, t.list_level, t.can_be_none, t.instance_type};
}

// ---- the class registry ----------------------------------------------------------------------------

std::vector<std::pair<std::string, TypeShape>> field_shapes(const ClassQuestions& registry, const std::string& cls) {
    // Keeps the order in which the registry lists the fields, which becomes the order of the tests
    // in the generated function.
    std::vector<std::pair<std::string, TypeShape>> out;
    for (auto& [name, type] : registry.class_fields(cls)) out.emplace_back(std::move(name), shape_from_type(type));
    return out;
}

ClassQuestions questions_of(nb::handle registry) {
    // A native registry is asked through its pointer; another object, or an invalid handle, is
    // wrapped as it is.
    DataclassRegistry* core = nullptr;
    if (registry.is_valid() && nb::try_cast<DataclassRegistry*>(registry, core) && core != nullptr)
        return ClassQuestions(core);
    return ClassQuestions(registry);
}

// True only when the class object can be had and its dataclass parameters carry a false eq. A
// user-written equality takes precedence, and whenever the answer cannot be found (no class
// objects, no class, no parameters) the result is false, so the class is treated as compared by
// its fields. Callers that care whether the class exists must ask separately, as compares_by_value
// does.
bool compares_by_identity(const ClassQuestions& registry, const std::string& cls) {
    if (registry.has_user_eq(cls) || !registry.gives_class_objects()) return false;
    nb::object klass = host::to_object(registry.class_object(cls));
    if (klass.is_none()) return false;
    nb::object params = host::optional_attr(klass, "__dataclass_params__");
    if (!params.is_valid() || params.is_none()) return false;
    nb::object eq = host::optional_attr(params, "eq");
    return eq.is_valid() && !host::truthy(eq);
}

// Walks depth first with an explicit stack, the root coming first in the result. With fields b of
// class B and c of class C, neither leading further, root A gives A, C, B, since the last one
// pushed is popped first. Cycles end because a class already seen is not expanded again.
std::vector<std::string> reachable_classes(const std::string& root, const ClassQuestions& registry,
                                           bool skip_identity) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> stack{root};
    std::vector<std::string> order;
    while (!stack.empty()) {
        std::string cname = std::move(stack.back());
        stack.pop_back();
        // A class can be pushed several times before it is first popped, so the tests made at the
        // pushes do not replace this one.
        if (seen.count(cname)) continue;
        // The test on order exempts the root: the caller asked for that class by name, so it stays
        // even when it compares by identity. Such a class met further down is dropped together
        // with whatever only it leads to.
        if (skip_identity && !order.empty() && compares_by_identity(registry, cname)) continue;
        seen.insert(cname);
        order.push_back(cname);
        // A class with its own equality is listed, because it needs a delegator, but its fields
        // are not followed: the generated text calls its method and does not read them.
        if (registry.has_user_eq(cname)) continue;
        for (const auto& [field, type] : field_shapes(registry, cname)) {
            if (!type.compare) continue;
            const OperandClass k = operand_kind(type);
            if (k.kind != EqOperandKind::None) {
                if (!seen.count(k.class_name)) stack.push_back(k.class_name);
                continue;
            }
            const auto spec = nested_list_spec(type);
            // Nested lists of int, bool or float have no elem_class and lead nowhere.
            if (spec && spec->elem_class && !seen.count(*spec->elem_class)) stack.push_back(*spec->elem_class);
        }
    }
    return order;
}

// ---- name checks -------------------------------------------------------------------------------------

namespace {

// Why `name` may not be written into generated source: a keyword or not an
// identifier (nullopt: it may).
enum class NameFault { NotIdentifier, Keyword };
std::optional<NameFault> name_fault(const std::string& name) {
    nb::str text(name.data(), name.size());
    // Python's identifier test accepts keywords, for instance "class", so the keyword module is
    // asked afterwards. It reports the reserved words only; a soft keyword such as "match" is
    // accepted as a name.
    const int ok = PyUnicode_IsIdentifier(text.ptr());
    if (ok < 0) throw nb::python_error();
    if (!ok) return NameFault::NotIdentifier;
    if (host::truthy(host::module_attr("keyword", "iskeyword")(text))) return NameFault::Keyword;
    return std::nullopt;
}

}  // namespace

// Returns normally only for a name that can be spliced into generated source. The builders call it
// before they put a class name into a text, and bind_classes before it binds one. A class called
// "range" would take the place of the built-in in the module's namespace, and the loops of the
// list helpers would then call the class.
void check_class_name(const std::string& cls) {
    if (const auto fault = name_fault(cls)) {
        if (*fault == NameFault::Keyword) raise_diag<Diag::class_name_keyword>(DiagSite(), cls);
        raise_diag<Diag::class_name_not_identifier>(DiagSite(), cls);
    }
    // Classes are bound in the synthetic modules under their names, beside the
    // built-in names that generated text calls and annotates with.
    for (const char* used : {"len", "range", "list", "int", "bool", "float"}) {
        if (cls == used) raise_diag<Diag::class_name_hides_builtin>(DiagSite(), cls);
    }
}

// Both bounds are inclusive: with lowest 2, levels 2 and 1000 pass while 1 and 1001 raise
// ValueError. The upper bound also limits the work of the callers, which generate one helper for
// each level up to the requested one.
void check_helper_level(std::int64_t level, std::int64_t lowest) {
    constexpr std::int64_t kDeepest = 1000;
    if (level < lowest || level > kDeepest)
        host::raise_value_error(diag_text<Diag::list_helper_level_range>(std::to_string(lowest),
                                                                         std::to_string(kDeepest),
                                                                         std::to_string(level)));
}

// The three scalar names are let through first because check_class_name would refuse them as names
// of built-ins.
void check_element_name(const std::string& elem_name) {
    if (elem_name != "int" && elem_name != "bool" && elem_name != "float") check_class_name(elem_name);
}

// A field is written only after a dot, as in a.len, where it cannot hide a built-in. The list of
// built-in names that applies to classes is therefore not applied here.
void check_field_name(const std::string& cls, const std::string& field) {
    if (const auto fault = name_fault(field)) {
        if (*fault == NameFault::Keyword) raise_diag<Diag::field_name_keyword>(DiagSite(), cls, field);
        raise_diag<Diag::field_name_not_identifier>(DiagSite(), cls, field);
    }
}

// ---- names and texts of the equality functions ---------------------------------------------------------

std::string eq_list_base_name(const std::string& cls, bool elem_nullable) {
    // The two prefixes give the nullable and the plain helper of one class different names, so
    // both can stand in the same module.
    return (elem_nullable ? kListEqOptPrefix : kListEqPrefix) + cls;
}

std::string eq_nested_list_base_name(const std::string& elem_name, std::int64_t level, bool elem_nullable) {
    // For example, int at level 2 gives _kx_eq_list2__int, and nullable Point at level 3 gives
    // _kx_eq_list3_opt__Point. Level and nullability are part of the name because
    // GeneratedRun::exists decides by name alone whether a helper has to be made.
    return "_kx_eq_list" + std::to_string(level) + (elem_nullable ? "_opt" : "") + "__" + elem_name;
}

// Writes a function that settles None and identity first and then tests the compared fields one
// after the other, returning False at the first difference. The functions it calls are only named
// here; ensure_eq_functions must add them under exactly the same names. def_name is for a guarded
// class, whose field tests stand under the body name while the usual name goes to the wrapper.
std::string build_class_eq_source(const std::string& cname, const ClassQuestions& registry,
                                  const std::optional<std::string>& def_name) {
    check_class_name(cname);
    if (registry.has_user_eq(cname))
        host::raise_assertion_error(diag_text<Diag::fieldwise_eq_with_user_eq>(cname));
    const std::string name = def_name.value_or(kEqPrefix + cname);
    // The annotations are written as string literals, so executing the def does not evaluate the
    // class names in them. The None test has to precede the field accesses: two None operands are
    // equal, and one None beside an object is not.
    std::vector<std::string> lines{
        "def " + name + "(a: \"" + cname + " | None\", b: \"" + cname + " | None\") -> bool:",
        "    if a is None or b is None:",
        "        return a is None and b is None",
        "    if a is b:",
        "        return True",
    };
    for (const auto& [f, type] : field_shapes(registry, cname)) {
        // A field excluded from comparison is skipped before its name and type are checked, so it
        // cannot cause a refusal.
        if (!type.compare) continue;
        check_field_name(cname, f);
        // For a field p of class Point this adds a test that calls Point's equality function on
        // a.p and b.p and returns False when the call does.
        auto call_form = [&, &f = f](const std::string& callee) {
            lines.push_back("    if not " + callee + "(a." + f + ", b." + f + "):");
            lines.emplace_back("        return False");
        };
        const OperandClass k = operand_kind(type);
        const auto spec = nested_list_spec(type);
        // Objects of a class declared eq=False compare by identity, alone or in
        // lists, exactly as the generic comparison does.
        const bool identity = (k.kind != EqOperandKind::None && compares_by_identity(registry, k.class_name)) ||
                              (spec && spec->elem_class && compares_by_identity(registry, *spec->elem_class));
        // No class name enters the text on this path, so none is checked. ensure_eq_functions
        // makes no helper for such a field, which means that emitting a call here would name a
        // function that does not exist.
        if (identity) {
            lines.push_back("    if a." + f + " != b." + f + ":");
            lines.emplace_back("        return False");
            continue;
        }
        if (k.kind == EqOperandKind::Obj) {
            check_class_name(k.class_name);
            // The delegator of a class with its own equality calls a.__eq__(b) without testing for
            // None, so a field that may hold None cannot be handed to it. Fieldwise functions test
            // for None themselves and have no such limit.
            if (registry.has_user_eq(k.class_name) && type.can_be_none)
                raise_diag<Diag::eq_optional_user_eq_field>(DiagSite(), cname, f, k.class_name);
            call_form(kEqPrefix + k.class_name);
            continue;
        }
        if (k.kind == EqOperandKind::ObjList) {
            check_class_name(k.class_name);
            // The same limit applies to list elements: the list helper passes a pair with one None
            // on to the delegator.
            if (registry.has_user_eq(k.class_name) && type.can_be_none)
                raise_diag<Diag::eq_nullable_user_eq_elements>(DiagSite(), cname, f, k.class_name);
            call_form(eq_list_base_name(k.class_name, type.can_be_none));
            continue;
        }
        // User classes have been dealt with above, so an Object at level 0 here is of some other
        // kind. The ndarray test stands first because the general refusal after it would match too
        // and give the less specific message.
        if (type.runtime == "Object" && type.list_level == 0 && type.instance_type == kNDArrayName)
            raise_diag<Diag::eq_ndarray_field>(DiagSite(), cname, f);
        if (type.runtime == "Object" && type.list_level == 0)
            raise_diag<Diag::eq_builtin_object_field>(DiagSite(), cname, f, type.instance_type);
        // A list of ndarrays compares element-wise in CPython, so no list
        // comparison matches it either.
        if (type.runtime == "Object" && type.list_level == 1 && type.instance_type == kNDArrayName)
            raise_diag<Diag::eq_ndarray_list_field>(DiagSite(), cname, f);
        if (type.list_level >= 2) {
            // No spec at this depth means elements other than int, bool, float or a user class,
            // for which no nested helper can be written.
            if (!spec) raise_diag<Diag::eq_unsupported_nested_field>(DiagSite(), cname, f);
            if (spec->elem_class) {
                check_class_name(*spec->elem_class);
                if (registry.has_user_eq(*spec->elem_class) && spec->elem_nullable)
                    raise_diag<Diag::eq_nested_nullable_user_eq_elements>(DiagSite(), cname, f, *spec->elem_class);
            }
            call_form(eq_nested_list_base_name(spec->elem_name, spec->level, spec->elem_nullable));
            continue;
        }
        // What remains are single values that are not objects, and one-level lists whose elements
        // are neither user objects nor ndarrays. The plain operator compares them, with no
        // generated helper.
        lines.push_back("    if a." + f + " != b." + f + ":");
        lines.emplace_back("        return False");
    }
    lines.emplace_back("    return True");
    return join_lines(lines);
}

// Carries the usual equality name of the class, so callers need not know whether the class wrote
// its own equality. The parameters are annotated without None, which is why the field checks and
// compile_object_equality refuse operands that may be None. In the guarded form the result is kept
// in a local so that the guard is left before the function returns.
std::string build_eq_user_delegator_source(const std::string& cname, bool guarded) {
    check_class_name(cname);
    const std::string head = "def " + std::string(kEqPrefix) + cname + "(a: \"" + cname + "\", b: \"" + cname +
                             "\") -> bool:";
    if (!guarded) return join_lines({head, "    return a.__eq__(b)"});
    return join_lines({head, "    _kx_eq_guard_enter()", "    result = a.__eq__(b)", "    _kx_eq_guard_leave()",
                       "    return result"});
}

// Takes the usual equality name and forwards to the body function of the same class. Since field
// tests call the usual name, a recursive comparison passes through the guard at each step instead
// of going straight from body to body. The text works only beside a body generated under the
// matching name.
std::string build_eq_guard_wrapper_source(const std::string& cname) {
    check_class_name(cname);
    return join_lines({
        "def " + std::string(kEqPrefix) + cname + "(a: \"" + cname + " | None\", b: \"" + cname + " | None\") -> bool:",
        "    _kx_eq_guard_enter()",
        "    result = " + std::string(kEqBodyPrefix) + cname + "(a, b)",
        "    _kx_eq_guard_leave()",
        "    return result",
    });
}

// Compares lengths first, so indexing lb by positions of la stays in range. Identical elements are
// skipped without a call, which also settles a pair of None. For [p, None] against [p, q], index 0
// is skipped and index 1 calls the class function with None and q, which returns False.
// Nullability changes only the helper's name and annotations.
std::string build_list_eq_source(const std::string& cname, bool elem_nullable) {
    check_class_name(cname);
    const std::string ann = elem_nullable ? cname + " | None" : cname;
    return join_lines({
        "def " + eq_list_base_name(cname, elem_nullable) + "(la: \"list[" + ann + "]\", lb: \"list[" + ann +
            "]\") -> bool:",
        "    if len(la) != len(lb):",
        "        return False",
        "    for i in range(len(la)):",
        "        ea = la[i]",
        "        eb = lb[i]",
        "        if ea is eb:",
        "            continue",
        "        if not " + std::string(kEqPrefix) + cname + "(ea, eb):",
        "            return False",
        "    return True",
    });
}

// Compares the rows with the != operator, and those rows are lists one level shallower. At level 3
// the row comparison is one of level 2, which compile_object_equality lowers to the level 2
// helper. For objects at level 2 the rows are one-level lists, lowered to the class's list helper.
// This is why the callers supply the lower levels along with the requested one.
std::string build_nested_list_eq_source(const std::string& elem_name, std::int64_t level, bool elem_nullable) {
    check_element_name(elem_name);
    check_helper_level(level, 2);
    const std::string ann = wrap_in_lists(elem_nullable ? elem_name + " | None" : elem_name, level);
    return join_lines({
        "def " + eq_nested_list_base_name(elem_name, level, elem_nullable) + "(la: \"" + ann + "\", lb: \"" + ann +
            "\") -> bool:",
        "    if len(la) != len(lb):",
        "        return False",
        "    for i in range(len(la)):",
        "        if la[i] != lb[i]:",
        "            return False",
        "    return True",
    });
}

// ---- synthetic modules ----------------------------------------------------------------------------------

namespace {

// The registry's attributes that keep its generated modules, by GeneratedKind.
constexpr const char* kGeneratedModuleAttrs[2] = {"_generated_eq_module", "_generated_hash_module"};

// A generated module's name leaves the module table when its registry goes,
// through a weak reference to the registry whose callback is a C function: no
// Python frame runs there, so an exception that a signal handler raises meanwhile
// is raised at the next line of the code that dropped the registry, not dropped.
// The weak references are held here, by module name, not by the registry: a
// registry of the bindings clears its attributes before its weak references, so
// a reference it held would go first and its callback never run. An entry stands
// while its registry lives (the callback takes it out), and the name holds the
// registry's address, so an entry under a name is the reference to that very
// registry.
std::unordered_map<std::string, PyObject*>& leaving_references() {
    static auto* held = new std::unordered_map<std::string, PyObject*>();  // lives as long as the process
    return *held;
}

// The callback (its self the module's name): forgets its reference and deletes
// the name from the module table where it stands there. Raises nothing.
PyObject* leave_table_as_the_registry_goes(PyObject* name, PyObject* reference) {
    PyObject* held = nullptr;
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(name, &size); text != nullptr) {
        auto& references = leaving_references();
        // The entry is taken out only if it holds this very reference. Its ownership moves to
        // held, so erasing the entry does not yet release the object the callback was given.
        if (auto found = references.find(std::string(text, static_cast<std::size_t>(size)));
            found != references.end() && found->second == reference) {
            held = found->second;
            references.erase(found);
        }
    }
    // Reading the name as UTF-8 may have failed. The error is dropped here so that the dictionary
    // calls below start with a clear indicator.
    PyErr_Clear();
    // While the interpreter finalizes, its module table may be gone already.
    if (!host::interpreter_finalizes()) {
        PyObject* modules = PyImport_GetModuleDict();  // borrowed
        if (PyDict_GetItemWithError(modules, name) != nullptr && PyDict_DelItem(modules, name) < 0) PyErr_Clear();
        PyErr_Clear();
    }
    // Last: the reference is this call's argument.
    Py_XDECREF(held);
    Py_RETURN_NONE;
}

// Must have static lifetime: a function object made by PyCFunction_NewEx keeps a pointer to its
// definition and does not copy it.
PyMethodDef leave_table_definition = {"_kx_leave_module_table",
                                      leave_table_as_the_registry_goes, METH_O,
                                      nullptr};

// Makes the module `name` leave the module table when `registry` goes (once
// for each name while the registry lives).
void leave_table_with(nb::handle registry, const nb::str& name) {
    const std::string key = host::py_str(name);
    auto& references = leaving_references();
    // A module can be made again under the same name after undo_generated_modules removed it. The
    // reference from the first time still stands then and serves the new module as well.
    if (references.count(key) != 0) return;
    // The name is passed as the function's self, so the callback keeps it alive and needs nothing
    // else to find the module table entry.
    nb::object callback = nb::steal(PyCFunction_NewEx(&leave_table_definition, name.ptr(), nullptr));
    if (!callback.is_valid()) throw nb::python_error();
    PyObject* reference = PyWeakref_NewRef(registry.ptr(), callback.ptr());
    if (reference == nullptr) throw nb::python_error();
    // The map takes over the new reference from PyWeakref_NewRef, and the callback gives it back
    // with Py_XDECREF. Releasing it earlier would destroy the weak reference, and its callback
    // would not run.
    references.emplace(key, reference);
}

}  // namespace

// Gives the registry's one module of this kind, making it on first use. Later requests get the
// same module back, so functions generated earlier remain visible as globals to the new ones. The
// module is held by an attribute of the registry, and its place in sys.modules is only temporary.
nb::object generated_module_for(nb::handle registry, GeneratedKind kind) {
    const bool eq = kind == GeneratedKind::Eq;
    const char* attr = kGeneratedModuleAttrs[static_cast<int>(kind)];
    // The registry keeps its modules as attributes and takes them out of the
    // module table when it goes: it must allow both.
    if (!registry.is_valid() || registry.is_none() || !PyType_SUPPORTS_WEAKREFS(Py_TYPE(registry.ptr())))
        host::raise_value_error(diag_text<Diag::class_registry_not_weakrefable>(host::py_repr(registry)));
    // An attribute that is missing and one set to None both mean that no module has been made yet.
    nb::object existing = nb::getattr(registry, attr, nb::none());
    if (!existing.is_none()) {
        // Back in the module table for this request (the program takes it out again).
        host::module("sys").attr("modules")[existing.attr("__name__")] = existing;
        return existing;
    }

    // Two hexadecimal digits for each byte of the address and one spare: with 8-byte pointers that
    // is 17 characters. to_chars writes no terminator, so the text is built from the range it
    // returns. An address of 0x7f10 gives a name ending in _7f10, which keeps the modules of
    // registries alive at the same time apart.
    char hex[2 * sizeof(std::uintptr_t) + 1];
    const auto address = reinterpret_cast<std::uintptr_t>(registry.ptr());
    const auto end = std::to_chars(hex, hex + sizeof(hex) - 1, address, 16).ptr;
    const std::string text = (eq ? "_kx_generated_eq_" : "_kx_generated_hash_") + std::string(hex, end);
    const nb::str name(text.data(), text.size());

    // Before the registry keeps the module: a module it keeps leaves the table with it.
    leave_table_with(registry, name);
    nb::object mod = host::module_attr("types", "ModuleType")(name);
    mod.attr("__doc__") = eq ? "Generated equality functions (kestrix.interpreter.generated_eq)."
                             : "Generated hash functions (kestrix.interpreter.generated_hash).";
    // A registry may allow weak references and still refuse new attributes, so this failure gets
    // the same error. It comes before the module enters sys.modules, and a refused registry
    // therefore leaves no entry there.
    if (PyObject_SetAttrString(registry.ptr(), attr, mod.ptr()) < 0) {
        PyErr_Clear();
        host::raise_value_error(diag_text<Diag::class_registry_not_weakrefable>(host::py_repr(registry)));
    }
    // Generated functions look these helpers up as globals by their bare names, so they must be in
    // the namespace before a function is called. Only the hash module needs the mixing functions;
    // the guard functions go into both kinds.
    nb::object ns = mod.attr("__dict__");
    if (!eq) {
        ns["_kx_hash_mix"] = host::module_attr("kestrix.modelling.deep_hash", "hash_mix");
        ns["_kx_hash_mix_float"] = host::module_attr("kestrix.modelling.deep_hash", "hash_mix_float");
    }
    ns["_kx_eq_guard_enter"] = host::module_attr("kestrix.interpreter.eq_guard", "eq_guard_enter");
    ns["_kx_eq_guard_leave"] = host::module_attr("kestrix.interpreter.eq_guard", "eq_guard_leave");
    host::module("sys").attr("modules")[name] = mod;
    return mod;
}

namespace {

// The registry's module of one kind (a new reference), or null when it has none.
PyObject* held_module(nb::handle registry, const char* attr) noexcept {
    // Reduces an invalid registry, a failed lookup and an attribute set to None to a null result
    // with the error indicator clear. A non-null result is owned by the caller, which must release
    // it.
    if (!registry.is_valid()) return nullptr;
    PyObject* mod = PyObject_GetAttrString(registry.ptr(), attr);
    if (mod == nullptr) PyErr_Clear();
    if (mod == Py_None) Py_CLEAR(mod);
    return mod;
}

// Removes `mod` from the host's module table when it stands there under its name.
void drop_from_module_table(PyObject* mod) noexcept {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* name = PyObject_GetAttrString(mod, "__name__");
    if (name != nullptr && modules != nullptr) {
        PyObject* entry = PyDict_GetItemWithError(modules, name);  // borrowed
        // Compares the entry with mod itself, so a different module that has been placed under
        // this name stays.
        if (entry == mod && PyDict_DelItem(modules, name) < 0) PyErr_Clear();
    }
    Py_XDECREF(name);
    PyErr_Clear();
}

}  // namespace

// Records only the number of names in each module's namespace. That is enough to undo later
// additions, because a dict keeps its insertion order and the new names stand at its end.
GeneratedModulesSavepoint mark_generated_modules(nb::handle registry) noexcept {
    GeneratedModulesSavepoint savepoint;
    for (int kind = 0; kind < 2; ++kind) {
        PyObject* mod = held_module(registry, kGeneratedModuleAttrs[kind]);
        if (mod == nullptr) continue;
        PyObject* ns = PyModule_Check(mod) ? PyModule_GetDict(mod) : nullptr;  // borrowed
        savepoint.names[kind] = ns != nullptr ? PyDict_Size(ns) : -1;
        Py_DECREF(mod);
    }
    PyErr_Clear();
    return savepoint;
}

// Brings both modules back to the mark. A negative count means the module was not there to be
// counted then, so it is removed whole, from the module table and from the registry. Otherwise
// only the names added since are deleted. With 12 names at the mark and 15 now, extra is 3 and the
// last three go. Errors are cleared as they occur, since the function must not throw.
void undo_generated_modules(nb::handle registry, const GeneratedModulesSavepoint& savepoint) noexcept {
    for (int kind = 0; kind < 2; ++kind) {
        PyObject* mod = held_module(registry, kGeneratedModuleAttrs[kind]);
        if (mod == nullptr) continue;
        PyObject* ns = PyModule_Check(mod) ? PyModule_GetDict(mod) : nullptr;  // borrowed
        if (savepoint.names[kind] < 0) {
            drop_from_module_table(mod);
            if (PyObject_DelAttrString(registry.ptr(), kGeneratedModuleAttrs[kind]) < 0) PyErr_Clear();
        } else if (ns != nullptr && PyDict_Size(ns) > savepoint.names[kind]) {
            // The names added since are the namespace's last ones: walk it from its end.
            Py_ssize_t extra = PyDict_Size(ns) - savepoint.names[kind];
            // The keys are gathered in a list first and deleted afterwards, because a dict must
            // not change size while it is being iterated.
            PyObject* reversed = PyObject_CallMethod(ns, "__reversed__", nullptr);
            PyObject* keys = reversed != nullptr ? PyList_New(0) : nullptr;
            while (keys != nullptr && extra-- > 0) {
                PyObject* key = PyIter_Next(reversed);
                if (key == nullptr) break;
                if (PyList_Append(keys, key) < 0) PyErr_Clear();
                Py_DECREF(key);
            }
            for (Py_ssize_t i = 0; keys != nullptr && i < PyList_GET_SIZE(keys); ++i)
                if (PyDict_DelItem(ns, PyList_GET_ITEM(keys, i)) < 0) PyErr_Clear();
            Py_XDECREF(keys);
            Py_XDECREF(reversed);
        }
        Py_DECREF(mod);
        PyErr_Clear();
    }
}

void leave_module_table(nb::handle registry) noexcept {
    // The registry keeps its attributes, so generated_module_for finds the modules again and puts
    // them back in the table for the next request.
    for (const char* attr : kGeneratedModuleAttrs) {
        PyObject* mod = held_module(registry, attr);
        if (mod == nullptr) continue;
        drop_from_module_table(mod);
        Py_DECREF(mod);
    }
}

namespace {

// materialize, of the text as a host str.
nb::object materialize_text(const nb::str& text, const std::string& name, nb::handle mod) {
    nb::object ns = mod.is_valid() ? nb::getattr(mod, "__dict__", nb::none()) : nb::none();
    // The namespace must be a real dict, as exec requires of its globals. An invalid handle
    // arrives here as None and is refused in the same way.
    if (!PyDict_Check(ns.ptr()))
        host::raise_value_error(diag_text<Diag::mod_not_a_module>(host::py_repr(mod)));
    const std::string filename = "<kestrix-generated-eq:" + name + ">";
    nb::str file(filename.data(), filename.size());
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (length < 0) throw nb::python_error();
    nb::object cache = host::module("linecache").attr("cache");
    // Puts the text in the line cache under its invented file name, so tracebacks and source
    // lookups can show lines that no file holds. The tuple has the line cache's own layout: size,
    // modification time, lines, full name. A modification time of None keeps checkcache from
    // discarding the entry when it finds no such file. The line ends are kept because the cache
    // stores lines that way.
    cache[file] = nb::make_tuple(length, nb::none(), text.attr("splitlines")(true), file);
    nb::object code = host::module_attr("builtins", "compile")(text, file, "exec");
    host::module_attr("builtins", "exec")(code, ns);
    // Running the text defines the function in ns, from where it is read back by name. The source
    // must therefore define exactly name, or the lookup fails.
    return host::get_item(ns, nb::str(name.data(), name.size()));
}

}  // namespace

nb::object materialize(const std::string& source, const std::string& name, nb::handle mod) {
    return materialize_text(nb::str(source.data(), source.size()), name, mod);
}

// ---- one request for generated functions ---------------------------------------------------------------

GeneratedRun::GeneratedRun(nb::object mod, nb::handle function_registry, nb::handle register_function,
                           GeneratedTexts* texts)
    : mod_(std::move(mod)), function_registry_(function_registry), register_function_(register_function),
      texts_(texts) {}

// Checks the whole list of names before binding the first, so a bad name leaves the namespace as
// it was.
void GeneratedRun::bind_classes(const std::vector<std::string>& order, const ClassQuestions& registry) {
    for (const std::string& cls : order) check_class_name(cls);
    nb::object ns = mod_.attr("__dict__");
    for (const std::string& cls : order) {
        nb::object obj = host::to_object(registry.class_object(cls));
        nb::str key(cls.data(), cls.size());
        const int has = PySequence_Contains(ns.ptr(), key.ptr());
        if (has < 0) throw nb::python_error();
        // A name that is already bound stays and is not recorded. bound_classes_ thus holds only
        // what this run added, and roll_back cannot remove a binding that earlier functions rely
        // on.
        if (has) continue;
        ns[key] = obj;
        bound_classes_.push_back(cls);
    }
}

// A function counts as existing when its name is in the module's namespace or known to the
// program's function registry. The second test also covers functions the module itself does not
// hold.
bool GeneratedRun::exists(const std::string& name) const {
    nb::str key(name.data(), name.size());
    const int has = PySequence_Contains(mod_.attr("__dict__").ptr(), key.ptr());
    if (has < 0) throw nb::python_error();
    return has || host::truthy(function_registry_.attr(KX_NAME("has_function"))(key));
}

void GeneratedRun::add(const std::string& name, const std::string& source) {
    if (exists(name)) return;
    // Recorded before the text is run, so that roll_back also removes a function whose definition
    // succeeded but whose later steps failed. If nothing was defined, the removal finds no such
    // name and the error is cleared.
    bound_functions_.push_back(name);
    const nb::str text(source.data(), source.size());
    pending_.emplace_back(name, materialize_text(text, name, mod_));
    // The program reads the function from the text it made, not back from the
    // line cache, whose entry under the name any program may replace.
    if (texts_) texts_->keep(pending_.back().second, text);
}

// Hands the functions over in the order they were added. Each one leaves bound_functions_ as soon
// as its registration succeeds, which makes it permanent as far as roll_back is concerned. If the
// third of four fails, the first two stay and the last two are removed.
void GeneratedRun::register_pending() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        register_function_(pending_[i].second, pending_[i].first);
        registered_any_ = true;
        std::erase(bound_functions_, pending_[i].first);
    }
    // Reached only when no registration failed. After a failure pending_ is still filled, and
    // roll_back needs it to find the functions whose texts must be forgotten.
    pending_.clear();
}

// When the name exists already, add leaves nothing pending for it and nothing new is registered
// for it.
void GeneratedRun::add_and_register(const std::string& name, const std::string& source) {
    add(name, source);
    register_pending();
}

void GeneratedRun::roll_back() noexcept {
    // Called while a caught error is handled: the host's error indicator is
    // clear, and every failure here is cleared again.
    PyObject* ns = PyObject_GetAttrString(mod_.ptr(), "__dict__");
    if (ns != nullptr && PyDict_Check(ns)) {
        auto remove = [&](const std::string& name) {
            PyObject* key = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
            if (key == nullptr || PyDict_DelItem(ns, key) < 0) PyErr_Clear();
            Py_XDECREF(key);
        };
        for (const std::string& name : bound_functions_) remove(name);
        // Forgets the texts of unregistered functions only; a registered one has left
        // bound_functions_ and keeps its text. This has to run before the two lists are cleared
        // below.
        if (texts_)
            for (const auto& [name, function] : pending_)
                if (std::find(bound_functions_.begin(), bound_functions_.end(), name) != bound_functions_.end())
                    texts_->forget(function);
        // Class bindings stay when a function of this run was registered: its
        // annotations name them.
        if (!registered_any_)
            for (const std::string& name : bound_classes_) remove(name);
    }
    if (ns == nullptr) PyErr_Clear();
    Py_XDECREF(ns);
    bound_functions_.clear();
    if (!registered_any_) bound_classes_.clear();
    pending_.clear();
}

GeneratedRun make_generated_run(GeneratedKind kind, ControlFlowContext& ctx, nb::handle node,
                                const std::string& refusal) {
    // The check for a register function comes before the module is requested, so a refused request
    // does not create one.
    if (!ctx.register_function.is_valid() || ctx.register_function.is_none()) ctx.error(node, refusal);
    nb::object mod = generated_module_for(ctx.dataclass_registry_obj, kind);
    // Without a native registry there is no store for texts, and the null pointer makes add and
    // roll_back skip that part.
    GeneratedTexts* texts = ctx.dataclass_registry ? &ctx.dataclass_registry->generated_texts() : nullptr;
    return GeneratedRun(std::move(mod), ctx.function_signatures_obj, ctx.register_function, texts);
}

// ---- the equality chain -----------------------------------------------------------------------------------

namespace {

std::string eq_needs_program_refusal() {
    return diag_text<Diag::eq_refused_here>(diag_text<Diag::eq_needs_program>());
}

}  // namespace

// Generates the equality of a class and of what it reaches, then returns the base name of the
// function to call. want_list has three states: unset asks for the function comparing two objects,
// false for the list helper with plain elements, true for the one whose elements may be None.
// Names that exist already are skipped, so repeated requests add only what is new.
std::string ensure_eq_functions(const std::string& class_name, ControlFlowContext& ctx, nb::handle node,
                                std::optional<bool> want_list) {
    const ClassQuestions registry(ctx);
    GeneratedRun run = make_generated_run(GeneratedKind::Eq, ctx, node, eq_needs_program_refusal());
    try {
        const std::vector<std::string> order = reachable_classes(class_name, registry, true);
        run.bind_classes(order, registry);
        for (const std::string& cname : order) {
            // A class whose comparison can come back to itself gets the guarded form, whether it
            // is compared by fields or by its own method.
            const bool guarded = registry.eq_reaches_cycle(cname);
            if (registry.has_user_eq(cname)) {
                run.add(kEqPrefix + cname, build_eq_user_delegator_source(cname, guarded));
                continue;
            }
            if (guarded) {
                const std::string body = kEqBodyPrefix + cname;
                // The guarded pair is the field comparison under the body name and the wrapper
                // under the usual name, which the other generated texts call.
                run.add(body, build_class_eq_source(cname, registry, body));
                run.add(kEqPrefix + cname, build_eq_guard_wrapper_source(cname));
            } else {
                run.add(kEqPrefix + cname, build_class_eq_source(cname, registry));
            }
            for (const auto& [field, type] : field_shapes(registry, cname)) {
                if (!type.compare) continue;
                const OperandClass k = operand_kind(type);
                // Matches the identity case in build_class_eq_source, which writes a plain != for
                // the field and calls no helper.
                if (k.kind != EqOperandKind::None && compares_by_identity(registry, k.class_name)) continue;
                // A field holding a single object needs nothing here: its class is in order itself
                // and gets its function from the outer loop.
                if (k.kind == EqOperandKind::ObjList) {
                    run.add(eq_list_base_name(k.class_name, k.none_flag),
                            build_list_eq_source(k.class_name, k.none_flag));
                    continue;
                }
                if (const auto spec = nested_list_spec(type)) {
                    if (spec->elem_class && compares_by_identity(registry, *spec->elem_class)) continue;
                    // Adds the shallower levels as well, because a helper compares its rows one
                    // level down. A field at level 3 adds the helpers for levels 2 and 3.
                    for (std::int64_t lvl = 2; lvl <= spec->level; ++lvl)
                        run.add(eq_nested_list_base_name(spec->elem_name, lvl, spec->elem_nullable),
                                build_nested_list_eq_source(spec->elem_name, lvl, spec->elem_nullable));
                }
            }
        }
        if (want_list)
            run.add(eq_list_base_name(class_name, *want_list), build_list_eq_source(class_name, *want_list));
        // Registration waits until the whole chain has been defined. Classes may refer to one
        // another in a cycle, so no order of registering one by one would have each function's
        // callees defined before it.
        run.register_pending();
    } catch (nb::python_error& e) {
        // Undoes the run before deciding how to report. A ValueError is raised again with the
        // place of the comparison and the original as its cause; other Python errors pass through
        // unchanged.
        run.roll_back();
        if (!host::is_instance_of(e, PyExc_ValueError)) throw;
        host::raise_from(PyExc_ValueError,
                         ctx.format_error(node, diag_text<Diag::eq_chain_failed>(class_name, host::py_str(e.value()))),
                         e);
    } catch (...) {
        run.roll_back();
        throw;
    }
    return want_list ? eq_list_base_name(class_name, *want_list) : kEqPrefix + class_name;
}

// Provides the helper for the requested depth together with those for the levels from 2 up to it,
// and returns the name of the deepest. The level is checked first, so an unacceptable depth fails
// before anything is generated.
std::string ensure_eq_nested_list_fn(const NestedListSpec& nested, ControlFlowContext& ctx, nb::handle node) {
    check_helper_level(nested.level, 2);
    GeneratedRun run = make_generated_run(GeneratedKind::Eq, ctx, node, eq_needs_program_refusal());
    // Stands outside the try block because the call makes its own run, rolls that back itself and
    // already adds the place to its ValueErrors. The functions it registered remain even if a
    // nested helper fails afterwards.
    if (nested.elem_class) ensure_eq_functions(*nested.elem_class, ctx, node, std::nullopt);
    try {
        // Goes upwards and registers each level at once, so the helper for the rows is known
        // before the one that compares them. If level 4 fails, levels 2 and 3 stay registered.
        for (std::int64_t lvl = 2; lvl <= nested.level; ++lvl)
            run.add_and_register(eq_nested_list_base_name(nested.elem_name, lvl, nested.elem_nullable),
                                 build_nested_list_eq_source(nested.elem_name, lvl, nested.elem_nullable));
    } catch (nb::python_error& e) {
        run.roll_back();
        if (!host::is_instance_of(e, PyExc_ValueError)) throw;
        host::raise_from(PyExc_ValueError,
                         ctx.format_error(node, diag_text<Diag::eq_nested_chain_failed>(nested.elem_name,
                                                                                           host::py_str(e.value()))),
                         e);
    } catch (...) {
        run.roll_back();
        throw;
    }
    return eq_nested_list_base_name(nested.elem_name, nested.level, nested.elem_nullable);
}

// ---- lowering of == and != --------------------------------------------------------------------------------

namespace {

// "Cannot compare with ==/!= here: " and row D, at the comparison.
template <Diag D, class... Args>
[[noreturn]] void refuse_comparison(nb::handle node, ControlFlowContext& ctx, const Args&... args) {
    raise_diag<Diag::eq_refused_here>(DiagSite(ctx, node), diag_text<D>(args...));
}

bool has_register_function(const ControlFlowContext& ctx) {
    return ctx.register_function.is_valid() && !ctx.register_function.is_none();
}

// Two specs that differ at most in the noneability of their object elements.
bool same_nested_shape(const NestedListSpec& a, const NestedListSpec& b) {
    return a.elem_name == b.elem_name && a.level == b.level && a.elem_class == b.elem_class;
}

}  // namespace

// Lowers a comparison to a call of a generated function and returns the temps that hold the
// result. An empty optional means that no generated function applies and the comparison is left to
// the caller. A pair that would need one but cannot have it is refused with a diagnostic instead
// of being left to the caller.
std::optional<std::vector<std::int64_t>> compile_object_equality(nb::handle node, nb::handle op,
                                                                 std::int64_t left_temp, std::int64_t right_temp,
                                                                 const TypeInfo& left_type,
                                                                 const TypeInfo& right_type,
                                                                 ControlFlowContext& ctx) {
    const TypeShape ls = shape_from_type(left_type);
    const TypeShape rs = shape_from_type(right_type);
    const OperandClass l = operand_kind(ls);
    const OperandClass r = operand_kind(rs);
    const auto l_spec = nested_list_spec(ls);
    const auto r_spec = nested_list_spec(rs);

    const ClassQuestions registry(ctx);
    // The class whose equality a pair of one shape would call, if any.
    const std::string* lowered_class = nullptr;
    if (l.kind != EqOperandKind::None && l.kind == r.kind && l.class_name == r.class_name)
        lowered_class = &l.class_name;
    else if (l_spec && r_spec && l_spec->elem_class && same_nested_shape(*l_spec, *r_spec))
        lowered_class = &*l_spec->elem_class;
    // Objects of a class declared eq=False compare by identity in CPython, which
    // is what the generic comparison does, alone and in lists.
    const bool identity = lowered_class != nullptr && compares_by_identity(registry, *lowered_class);

    if (!has_register_function(ctx)) {
        // Without the driver nothing can be generated; a pair that would need a
        // generated function is refused rather than compared by reference.
        const bool structural = lowered_class != nullptr || (l_spec && r_spec && same_nested_shape(*l_spec, *r_spec));
        // Nested lists of scalars count as structural too, since they need a generated helper
        // although no class is involved. An identity pair needs none and goes back to the caller
        // even without the driver.
        if (structural && !identity) refuse_comparison<Diag::eq_needs_program>(node, ctx);
        return std::nullopt;
    }
    // Looks at one operand with its own equality and at what stands on the other side. It is run
    // once for each side, because either may be the one with the method. A None on the other side
    // is tested first, then a different class, then an operand that may be None, so the most
    // specific refusal is reported.
    auto user_eq_rules = [&](const OperandClass& self, const TypeInfo& other_type) {
        if (self.kind == EqOperandKind::Obj && registry.has_user_eq(self.class_name)) {
            const std::string& C = self.class_name;
            if (is_none_signalling_value(other_type)) refuse_comparison<Diag::eq_user_eq_against_none>(node, ctx, C);
            const OperandClass other = operand_kind(shape_from_type(other_type));
            if (other.kind == EqOperandKind::Obj && other.class_name != C)
                refuse_comparison<Diag::eq_user_eq_other_class>(node, ctx, C, other.class_name);
            if (self.none_flag || (other.kind == EqOperandKind::Obj && other.none_flag))
                refuse_comparison<Diag::eq_user_eq_optional_operand>(node, ctx, C);
        }
        // One nullable list is enough to refuse, since lists of differing nullability share the
        // nullable helper, which would pass None to the method.
        if (self.kind == EqOperandKind::ObjList && registry.has_user_eq(self.class_name) &&
            (self.none_flag || r.none_flag || l.none_flag))
            refuse_comparison<Diag::eq_user_eq_nullable_list>(node, ctx, self.class_name);
    };
    user_eq_rules(l, right_type);
    user_eq_rules(r, left_type);
    if (identity) return std::nullopt;

    std::string base;
    // The noneability of the two objects needs no attention here: fieldwise functions test for
    // None themselves, and optional operands with their own equality were refused above.
    if (l.kind == EqOperandKind::Obj && r.kind == EqOperandKind::Obj && l.class_name == r.class_name) {
        base = ensure_eq_functions(l.class_name, ctx, node, std::nullopt);
    } else if (l.kind == EqOperandKind::ObjList && r.kind == EqOperandKind::ObjList && l.class_name == r.class_name) {
        // Element noneabilities that differ compare through the noneable helper:
        // CPython compares such lists element by element all the same.
        base = ensure_eq_functions(l.class_name, ctx, node, l.none_flag || r.none_flag);
    } else {
        // Different classes, different depths and mixtures of kinds end here without a generated
        // call.
        if (!l_spec || !r_spec || !same_nested_shape(*l_spec, *r_spec)) return std::nullopt;
        NestedListSpec spec = *l_spec;
        // One nullable side makes the helper nullable. A level 2 list of Point against one of
        // Point or None calls _kx_eq_list2_opt__Point.
        spec.elem_nullable = l_spec->elem_nullable || r_spec->elem_nullable;
        if (spec.elem_class && registry.has_user_eq(*spec.elem_class) && spec.elem_nullable)
            refuse_comparison<Diag::eq_user_eq_nullable_nested_list>(node, ctx, *spec.elem_class);
        base = ensure_eq_nested_list_fn(spec, ctx, node);
    }

    // The generated function answers equality only, so == uses its result directly and != inverts
    // it below.
    const std::vector<std::int64_t> result = emit_generated_call(base, {left_temp, right_temp}, node, ctx);
    if (ast::kind(op) != ast::Kind::NotEq) return result;
    // The inversion reads a single temp, so a result of another size is reported before result[0]
    // is used.
    if (result.size() != 1)
        ctx.error(node, diag_text<Diag::eq_function_result_count>(base));
    const std::int64_t negated = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::NOT).set(Operand::src_temp, result[0]).set(Operand::temp, negated));
    // The new temp needs its type recorded, since later steps look types up by temp number.
    ctx.temp_types.set(negated, make_type_info(Runtime::Bool));
    return std::vector<std::int64_t>{negated};
}

// The base name may be registered under another name, so the function registry is asked first.
// None or an empty text means no other name is known, and the base name is called as it stands.
std::vector<std::int64_t> emit_generated_call(const std::string& base_name, const std::vector<std::int64_t>& args,
                                              nb::handle node, ControlFlowContext& ctx) {
    std::string callee = base_name;
    nb::object resolved = nb::handle(ctx.function_signatures_obj).attr(KX_NAME("resolve_name"))(base_name);
    if (!resolved.is_none()) {
        std::string text = host::py_str(resolved);
        if (!text.empty()) callee = std::move(text);
    }
    return generate_call_instruction(callee, args, node, ctx);
}

bool compares_by_value(const std::string& cls, ControlFlowContext& ctx) {
    const ClassQuestions registry(ctx);
    if (registry.has_user_eq(cls)) return true;
    // The class object is tested separately because compares_by_identity also answers false for a
    // class it cannot find, which would otherwise count as comparing by value.
    return !registry.class_object(cls).is_none() && !compares_by_identity(registry, cls);
}

}  // namespace kx

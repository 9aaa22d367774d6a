// Bindings of model intake, signatures, the program registries (constant pools,
// function table, built-in method table, symbol resolver) and the data-model hand-off.
#include "bindings/registry.hpp"
#include "host/class_access.hpp"
#include "host/function_reader.hpp"
#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/intake/ast_extraction.hpp"
#include "interpreter/registry/builtin_methods_registry.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/intake/dataclass_discovery.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/datamodel_builder.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/intake/symbol_resolver.hpp"
#include "host/library_code.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <utility>

namespace kx {
namespace {

// The pools appear in Python as properties without setters, so new constants have to go through
// the register methods. Those methods and the getters accept None at the binding level, which
// leaves the handling of such a value to the registry itself.
void bind_constant_registry(nb::module_& m) {
    nb::class_<ConstantRegistry>(m, "ConstantRegistry",
                                 "The program's three deduplicated constant pools (ints, floats, strings).")
        .def(nb::init<>())
        .def_prop_ro("int_constants", [](const ConstantRegistry& r) { return r.int_constants(); })
        .def_prop_ro("float_constants", [](const ConstantRegistry& r) { return r.float_constants(); })
        .def_prop_ro("string_constants", [](const ConstantRegistry& r) { return r.string_constants(); })
        .def_prop_ro("constant_to_index", [](const ConstantRegistry& r) { return r.constant_to_index(); })
        .def("register_int", &ConstantRegistry::register_int_object, nb::arg("value").none())
        .def("register_float", &ConstantRegistry::register_float_object, nb::arg("value").none())
        .def("register_string", &ConstantRegistry::register_string_object, nb::arg("value").none())
        .def("get_int", &ConstantRegistry::get_int_object, nb::arg("index").none())
        .def("get_float", &ConstantRegistry::get_float_object, nb::arg("index").none())
        .def("get_string", &ConstantRegistry::get_string_object, nb::arg("index").none())
        .def("transfer_to_compiled_module", &ConstantRegistry::transfer_to_compiled_module,
             nb::arg("cpp_compiled_module").none())
        .def("_mark", &ConstantRegistry::mark)
        .def("_undo_to", &ConstantRegistry::undo_to, nb::arg("savepoint"));
    // No constructor is bound, so Python obtains a savepoint from `_mark` and can only hand it
    // back to `_undo_to`. nanobind looks the type up when a method is called, so registering it
    // after the methods that use it is fine.
    nb::class_<ConstantRegistry::Savepoint>(m, "ConstantSavepoint", "The pools' sizes when a request began.");
}

// Function names as the lookups take them: a value that is no str names no
// registered function, so the lookups answer "not found" rather than fail.
std::optional<std::string> name_text(nb::handle name) {
    // PyUnicode_Check also accepts subclasses of str, so a name of a derived class still reaches
    // the lookups.
    if (!PyUnicode_Check(name.ptr())) return std::nullopt;
    return host::py_str(name);
}

// Shared body of the per-function getters. The item is a template argument, so each instantiation
// is an ordinary function whose address can be bound directly. A name that is no str gives None
// without touching the registry; any str is left to `r.get`.
template <FunctionItem Item>
nb::object stored_item(const FunctionRegistry& r, nb::handle func_name) {
    auto name = name_text(func_name);
    return name ? r.get(Item, *name) : nb::none();
}

// Serves both `_key` and `resolve_name`. An empty optional becomes None in Python, so a caller
// sees the same answer for a value that is no str and for a name the registry cannot resolve.
std::optional<std::string> resolved_name(const FunctionRegistry& r, nb::handle func_name) {
    auto name = name_text(func_name);
    return name ? r.resolve_name(*name) : std::nullopt;
}

// Whether a function's own annotations name its return type (anything that
// is no plain annotations dict counts as not known to).
bool has_return_annotation(nb::handle func) {
    nb::object annotations = host::optional_attr(func, KX_NAME("__annotations__"));
    if (!annotations.is_valid() || !PyDict_Check(annotations.ptr())) return false;
    // PyDict_Contains answers 1, 0 or -1, the last with a Python error already set, which must be
    // thrown on rather than read as "absent". The test is for the key, not its value: `def f() ->
    // None` stores None under "return" and still counts as annotated.
    int found = PyDict_Contains(annotations.ptr(), KX_NAME("return").ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// Counterpart of stored_item for a whole column of the table: it returns one item kind for the
// functions as a list, and again the template argument lets each property bind a plain function
// address.
template <FunctionItem Item>
nb::list list_field(const FunctionRegistry& r) {
    return r.list_field(Item);
}

// Binds the function table. Reading methods go through name_text and answer None, False or an
// empty list for a name that is no str, while the methods that add or change entries require a
// usable name. The collector slots are passed because the registry holds Python objects, which can
// refer back to it in a cycle.
void bind_function_registry(nb::module_& m) {
    using FR = FunctionRegistry;
    // Bound without a constructor, so Python gets one from `_mark` and gives it back to `_undo_to`
    // or `_release`.
    nb::class_<FR::Savepoint>(m, "FunctionSavepoint", "The function table's sizes when a request began.");
    nb::class_<FR>(m, "FunctionRegistry", nb::type_slots(bind::gc_slots<FunctionRegistry>()),
                   "Every function of a program by dense index, with name maps, overload templates and "
                   "compiled results.")
        .def(nb::init<>())
        .def("_mark", &FR::mark)
        .def("_undo_to", &FR::undo_to, nb::arg("savepoint"))
        .def("_release", &FR::release, nb::arg("savepoint"))
        .def_prop_ro("_base_to_variants", [](const FR& r) { return r.base_to_variants_py(); })
        .def_prop_ro("_base_templates", [](const FR& r) { return r.base_templates_py(); })
        .def_prop_ro("_function_asts", &list_field<FunctionItem::Ast>)
        .def_prop_ro("_function_instructions", &list_field<FunctionItem::Instructions>)
        .def_prop_ro("_function_param_names", &list_field<FunctionItem::ParamNames>)
        .def_prop_ro("_function_signatures", &list_field<FunctionItem::Signature>)
        .def_prop_ro("_function_temp_types", &list_field<FunctionItem::TempTypes>)
        .def_prop_ro("_function_source_code", &list_field<FunctionItem::SourceCode>)
        .def_prop_ro("_function_filenames", &list_field<FunctionItem::Filename>)
        .def_prop_ro("_function_objects", &list_field<FunctionItem::Object>)
        .def_prop_ro("_function_name_to_index", [](const FR& r) { return r.name_to_index_py(); })
        .def_prop_ro("_function_guarantees_return", &list_field<FunctionItem::GuaranteesReturn>)
        .def(
            "add_function",
            [](FR& r, const std::string& func_name, nb::handle func_obj, nb::handle func_ast,
               nb::handle source_lines, nb::handle filename, nb::handle signature, nb::handle param_names) {
                r.add_function(func_name, func_obj, func_ast, source_lines, filename, signature, param_names);
            },
            nb::arg("func_name"), nb::arg("func_obj").none(), nb::arg("func_ast").none(), nb::arg("source_lines").none(),
            nb::arg("filename").none(), nb::arg("signature").none(), nb::arg("param_names").none())
        .def(
            "_register_function_variants",
            [](FR& r, nb::handle func, nb::handle base_name_text, nb::handle func_ast, nb::handle source_lines,
               nb::handle filename, nb::handle dataclass_registry, std::shared_ptr<host::DeferredBody> deferred_body,
               bool generated) {
                // The base name is accepted as any Python object and turned into text here, not by
                // nanobind's own string conversion as in `add_function`.
                const std::string base_name = function_name_text(base_name_text);
                // A function without a return annotation has its first return
                // statement checked: its statements are needed now.
                if (deferred_body && !has_return_annotation(func)) read_deferred_body(*deferred_body);
                // The signature stays a C++ value: the host's record of it is
                // made only when the host reads it.
                FunctionSignature signature = extract_function_signature(
                    func, dataclass_registry, func_ast, false, std::nullopt,
                    generated ? AnnotationsOf::front_end : AnnotationsOf::model);
                // Takes the names from `args.args` of the tree, which in Python's syntax tree
                // holds the ordinary positional parameters. For `def f(a, b=1, *rest, c)` the
                // result is a and b: `rest` and the keyword-only `c` live in other fields.
                std::vector<std::string> param_names;
                for (nb::handle a : func_ast.attr(KX_NAME("args")).attr(KX_NAME("args")))
                    param_names.push_back(host::py_str(a.attr(KX_NAME("arg"))));
                // The deferred body may be null, already read above, or still unread, and
                // add_variants receives it in whichever state it is. It is moved because this is
                // its last use here; nothing after this point may touch it.
                return r.add_variants(base_name, func, func_ast, source_lines, filename, signature, param_names,
                                      std::move(deferred_body));
            },
            nb::arg("func").none(), nb::arg("base_name"), nb::arg("func_ast").none(), nb::arg("source_lines").none(),
            nb::arg("filename").none(), nb::arg("dataclass_registry").none(),
            nb::arg("deferred_body").none() = nb::none(), nb::arg("generated") = false)
        .def("_key", &resolved_name, nb::arg("func_name").none())
        .def("resolve_name", &resolved_name, nb::arg("func_name").none())
        .def(
            "variants_of",
            [](const FR& r, nb::handle base_name) {
                auto name = name_text(base_name);
                // A base name that is no str gets an empty list, not None, so callers can loop
                // over the result without a check.
                return name ? r.variants_of(*name) : std::vector<std::string>{};
            },
            nb::arg("base_name").none())
        .def(
            "register_template",
            [](FR& r, const std::string& base_name, nb::handle signature) {
                r.register_template(base_name, signature);
            },
            nb::arg("base_name"), nb::arg("signature").none())
        .def(
            "get_template",
            [](const FR& r, nb::handle base_name) {
                auto name = name_text(base_name);
                // A missing template is reported as None for a value that is no str; for a str the
                // registry's own answer is returned unchanged.
                return name ? r.get_template(*name) : nb::none();
            },
            nb::arg("base_name").none())
        .def(
            "has_function",
            [](const FR& r, nb::handle func_name) {
                auto name = name_text(func_name);
                return name && r.has_function(*name);
            },
            nb::arg("func_name").none())
        .def(
            "get_function_index",
            [](const FR& r, nb::handle func_name) {
                auto name = name_text(func_name);
                // "Not found" arrives in Python as None. Since the index is dense, 0 is a real
                // function, so callers must compare with None and not test the result for truth.
                return name ? r.function_index(*name) : std::nullopt;
            },
            nb::arg("func_name").none())
        .def("get_signature", &stored_item<FunctionItem::Signature>, nb::arg("func_name").none())
        .def("get_instructions", &stored_item<FunctionItem::Instructions>, nb::arg("func_name").none())
        .def("get_guarantees_return", &stored_item<FunctionItem::GuaranteesReturn>, nb::arg("func_name").none())
        .def("get_ast", &stored_item<FunctionItem::Ast>, nb::arg("func_name").none())
        // What the driver hands the compilation of a function, in one call:
        // its tree, source lines, file name, function object and parameter names.
        .def(
            "_compile_items",
            [](const FR& r, nb::handle func_name) -> nb::object {
                auto name = name_text(func_name);
                // Only a name that is no str makes the whole result None. For a str the tuple is
                // built from five separate lookups, so callers cannot take a tuple as proof that
                // the function is registered.
                if (!name) return nb::none();
                // The order of the items is part of the contract with the driver, which receives
                // them by position: tree, source lines, file name, function object, parameter
                // names.
                return nb::make_tuple(r.get(FunctionItem::Ast, *name), r.get(FunctionItem::SourceCode, *name),
                                      r.get(FunctionItem::Filename, *name), r.get(FunctionItem::Object, *name),
                                      r.get(FunctionItem::ParamNames, *name));
            },
            nb::arg("func_name").none())
        .def("get_temp_types", &stored_item<FunctionItem::TempTypes>, nb::arg("func_name").none())
        .def("get_source_code", &stored_item<FunctionItem::SourceCode>, nb::arg("func_name").none())
        .def("get_filename", &stored_item<FunctionItem::Filename>, nb::arg("func_name").none())
        .def("get_function_object", &stored_item<FunctionItem::Object>, nb::arg("func_name").none())
        .def("get_param_names", &stored_item<FunctionItem::ParamNames>, nb::arg("func_name").none())
        .def(
            "set_instructions",
            [](FR& r, nb::handle func_name, nb::handle instructions, nb::handle temp_types) {
                auto name = name_text(func_name);
                // Unlike the getters, a write must not be dropped silently, so a name that is no
                // str is refused with the registry's message for an unregistered function. The
                // next line dereferences the name and depends on this call throwing.
                if (!name) host::raise_value_error(FR::unregistered_message(host::py_str(func_name)));
                r.set_instructions(*name, instructions, temp_types);
            },
            nb::arg("func_name").none(), nb::arg("instructions").none(), nb::arg("temp_types").none())
        .def("_compact_compiled", &FR::compact_compiled)
        .def("_read_deferred_bodies", &FR::read_deferred_bodies)
        .def("list_registered_functions", &FR::list_registered_functions)
        .def("list_base_names", &FR::list_base_names)
        .def("_in_order", &FR::in_order)
        .def("iter_in_order", [](nb::handle self) {
            // A generator that takes its snapshot on its first step.
            return host::module_attr("kestrix.interpreter.function_registry", "_iter_in_order")(self);
        });
}

void bind_builtin_methods(nb::module_& m) {
    // Host form of the table, built once: the list and the map share the records.
    nb::list methods_list;
    nb::dict methods;
    // A key joins type and method with a dot, the form that `get_builtin_method_signature`
    // rebuilds for its lookup. Were a key listed twice, the list would keep both entries and the
    // map the later one.
    for (const auto& [key, sig] : builtin_methods_list()) {
        nb::dict record;
        record["inputs"] = host::type_list_to_py(sig.inputs);
        record["outputs"] = host::type_list_to_py(sig.outputs);
        nb::list names;
        for (const auto& n : sig.param_names) names.append(nb::str(n.c_str()));
        record["param_names"] = names;
        methods_list.append(nb::make_tuple(nb::str(key.c_str()), record));
        // The map gets the same dict object as the list, not a copy, so a change made through one
        // is visible through the other.
        methods[nb::str(key.c_str())] = record;
    }
    nb::set object_types;
    for (const auto& t : builtin_object_types()) object_types.add(nb::str(t.c_str()));
    m.attr("BUILTIN_METHODS_LIST") = methods_list;
    m.attr("BUILTIN_METHODS") = methods;
    // The lookup lambda below captures this same set object. Elements added to it from Python are
    // therefore seen by `is_builtin_object_type`, while binding the module attribute to another
    // set has no effect on it.
    m.attr("BUILTIN_OBJECT_TYPES") = object_types;

    // Lookups never fail: a value that is no type name is simply not in the table.
    m.def(
        "is_builtin_object_type",
        [object_types](nb::handle instance_type) {
            // The set is asked directly, with any Python object, so no conversion to text takes
            // place: a value that is no str is compared as itself.
            int found = PySet_Contains(object_types.ptr(), instance_type.ptr());
            if (found < 0) {
                // The error has to be cleared before returning a normal result, since a Python
                // error left pending would break the call protocol.
                PyErr_Clear();  // an unhashable value is no member
                return false;
            }
            return found == 1;
        },
        nb::arg("instance_type").none());
    m.def(
        "get_builtin_method_signature",
        [methods](nb::handle instance_type, nb::handle method_name) -> nb::object {
            // The two parts are joined into one table key: type "list" and method "append" would
            // be looked up as "list.append".
            nb::str key((host::py_str(instance_type) + "." + host::py_str(method_name)).c_str());
            nb::object record = host::get_optional(methods, key.c_str());
            // An absent key comes back as an invalid object, which must not be returned to Python
            // as it is, so it is turned into None. A found record is the shared dict itself; a
            // caller that alters it alters the table.
            return record.is_valid() ? record : nb::none();
        },
        nb::arg("instance_type").none(), nb::arg("method_name").none());
    m.def(
        "has_builtin_method",
        [](nb::handle instance_type, nb::handle method_name) {
            // This asks the C++ table, not the captured Python dict, so entries added to
            // `BUILTIN_METHODS` from Python are found by `get_builtin_method_signature` but not
            // here.
            return has_builtin_method(host::py_str(instance_type), host::py_str(method_name));
        },
        nb::arg("instance_type").none(), nb::arg("method_name").none());
}

// Leaves out the deferred body. It suits callers that asked for a complete tree; the registration
// entry builds its own tuple with a fourth item.
nb::tuple function_source_tuple(const FunctionSource& s) {
    return nb::make_tuple(s.ast_node, s.source_lines, s.filename);
}

// Duplicates collapse and the order of the names is lost. The length is passed along with the
// pointer, so a name is not cut at an embedded NUL.
nb::set string_set(const std::vector<std::string>& names) {
    nb::set out;
    for (const auto& n : names) out.add(nb::str(n.c_str(), n.size()));
    return out;
}

void bind_ast_extraction(nb::module_& m) {
    nb::set builtin_names;
    // A string_view need not end in a NUL, so the size has to be given explicitly.
    for (std::string_view n : builtin_function_names()) builtin_names.add(nb::str(n.data(), n.size()));
    m.attr("_BUILTIN_FUNCTIONS") = builtin_names;
    // Python creates a snapshot and passes it to several extraction calls so that they share what
    // was read. It is given the collector's slots like the other registered classes that hold
    // Python objects.
    nb::class_<SourceSnapshot>(m, "SourceSnapshot", nb::type_slots(bind::gc_slots<SourceSnapshot>()),
                               "The source text read during one request of a program (each file read once).")
        .def(nb::init<>());
    m.def(
        "extract_function_source_and_ast",
        [](nb::handle func_obj, SourceSnapshot* snapshot) {
            // A None snapshot arrives as a null pointer, so the extraction must work without a
            // shared cache. The default third argument is kept here, unlike in
            // `_extract_function_for_registration`.
            return function_source_tuple(extract_function_source_and_ast(func_obj, snapshot));
        },
        nb::arg("func_obj").none(), nb::arg("source_snapshot").none() = nb::none());
    // Opaque to Python, with no constructor. An instance comes out as the fourth item of
    // `_extract_function_for_registration` and goes back in through the `deferred_body` argument
    // of `_register_function_variants`.
    nb::class_<host::DeferredBody>(m, "_DeferredBody",
                                   "A function definition whose statements are read when its tree is first used.");
    // The intake of a function the program registers: the definition comes
    // with its statements unread where the quick finder read it (then the
    // fourth item is what the registry completes it from, else None).
    m.def(
        "_extract_function_for_registration",
        [](nb::handle func_obj, SourceSnapshot* snapshot) {
            // The last argument is what permits unread statements. A caller that gets a body back
            // must pass it on with the tree, since the tree alone does not hold the statements
            // yet.
            FunctionSource s = extract_function_source_and_ast(func_obj, snapshot, true);
            nb::object body = s.deferred_body ? nb::cast(s.deferred_body) : nb::none();
            return nb::make_tuple(s.ast_node, s.source_lines, s.filename, body);
        },
        nb::arg("func_obj").none(), nb::arg("source_snapshot").none() = nb::none());
    m.def("extract_function_ast", &extract_function_ast, nb::arg("func").none());
    // The syntax tree intake reads a function's source into without the host's
    // parser, or None where it leaves the text to the host (for tests).
    m.def(
        "_read_function_tree",
        [](nb::handle source) -> nb::object {
            nb::object tree = host::read_function_tree(source);
            // An invalid object is the C++ sign for "left to the host" and is replaced by None
            // before it crosses into Python.
            return tree.is_valid() ? tree : nb::none();
        },
        nb::arg("source").none());
    m.def("_function_reader_in_use", &host::function_reader_in_use);
    m.def("_require_function_object", &require_function_object, nb::arg("obj").none());
    m.def(
        "extract_function_ast_from_source",
        [](nb::handle source, nb::handle func_name, nb::handle is_nested) {
            // The function name is converted to text and the nested flag is taken by truth value,
            // so the host may pass any object for the flag.
            return extract_function_ast_from_source(source, host::py_str(func_name), host::truthy(is_nested));
        },
        nb::arg("source").none(), nb::arg("func_name").none(), nb::arg("is_nested").none() = false);
    m.def(
        "extract_method_from_dataclass",
        [](nb::handle dataclass_type, nb::handle method_name, SourceSnapshot* snapshot) {
            MethodSource r = extract_method_from_dataclass(dataclass_type, method_name, snapshot);
            // Four items: the method object comes first, then the same three in the same order as
            // function_source_tuple gives them.
            return nb::make_tuple(r.method, r.source.ast_node, r.source.source_lines, r.source.filename);
        },
        nb::arg("dataclass_type").none(), nb::arg("method_name").none(),
        nb::arg("source_snapshot").none() = nb::none());
    m.def(
        "_find_nested_function",
        [](nb::handle tree, nb::handle func_name) { return find_nested_function(tree, host::py_str(func_name)); },
        nb::arg("tree").none(), nb::arg("func_name").none());
    m.def(
        "find_function_calls",
        [](nb::handle ast_node) {
            CallNames calls = find_function_calls(ast_node);
            // The two sets are told apart only by position: user functions first, built-ins
            // second. A function called several times appears once in its set.
            return nb::make_tuple(string_set(calls.user_calls), string_set(calls.builtin_calls));
        },
        nb::arg("ast_node").none());
}

// The resolver is built around the host's registries and callbacks, which it exposes again as
// properties without setters. As it holds these Python objects, it can be part of a reference
// cycle and gets the collector's slots. The method-signature callback may be left out.
void bind_symbol_resolver(nb::module_& m) {
    using SR = SymbolResolver;
    nb::class_<SR>(m, "SymbolResolver", nb::type_slots(bind::gc_slots<SymbolResolver>()),
                   "Finds callees and classes that no registry holds yet in the referring function's module.")
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("function_registry").none(),
             nb::arg("dataclass_registry").none(), nb::arg("parse_signature_callback").none(),
             nb::arg("parse_method_signature_callback").none() = nb::none())
        .def_prop_ro("_function_registry", &SR::function_registry)
        .def_prop_ro("_dataclass_registry", &SR::dataclass_registry)
        .def_prop_ro("_parse_signature_callback", &SR::parse_signature_callback)
        .def_prop_ro("_parse_method_signature_callback", &SR::parse_method_signature_callback)
        .def_prop_ro("_enum_registry", &SR::enum_registry)
        .def("resolve_symbol", &SR::resolve_symbol, nb::arg("symbol_name"), nb::arg("reference_func").none())
        .def("_try_resolve_method", &SR::try_resolve_method, nb::arg("symbol_name"),
             nb::arg("reference_func").none())
        .def("_try_resolve_function", &SR::try_resolve_function, nb::arg("symbol_name"),
             nb::arg("reference_func").none())
        .def("_try_resolve_dataclass", &SR::try_resolve_dataclass, nb::arg("symbol_name"),
             nb::arg("reference_func").none())
        .def("_find_function_by_name", &SR::find_function_by_name, nb::arg("func_name"),
             nb::arg("reference_func").none());
    m.def("_is_function", &is_function_object, nb::arg("obj").none());
    m.def(
        "_is_standard_library_file",
        [](nb::str filename) {
            // Only the standard kind answers True; every other kind that the classifier reports
            // gives False. The parameter is typed as a str, so nanobind refuses other objects
            // before this runs.
            return host::library_kind_of_file(nb::handle(filename)) == host::LibraryKind::standard;
        },
        nb::arg("filename"));
    m.def("_resolve_qualified_name", &resolve_qualified_name, nb::arg("symbol_name"),
          nb::arg("module_globals").none());
}

// Canonical records list their keys in one fixed order.
nb::dict canonical_to_py(const TypeInfo& t) {
    // A Python dict keeps insertion order, so the order of these statements is the order of the
    // keys. The first five keys are always written; the others appear only when set. A scalar
    // record thus has five keys, and an ndarray with dtype and rank has seven. Readers must test
    // for a key's presence, not for None.
    nb::dict d;
    d["eo_runtime_type"] = runtime_name(t.runtime);
    d["instance_type"] = t.instance_type;
    d["list_level"] = t.list_level;
    d["eo_can_be_none"] = t.can_be_none;
    d["is_const"] = t.const_flag();
    if (t.ndarray_dtype) d["ndarray_dtype"] = *t.ndarray_dtype;
    if (t.ndarray_rank) d["ndarray_rank"] = *t.ndarray_rank;
    // Tests whether the member list is set, not whether it has elements: a set but empty list
    // still writes the key with an empty list.
    if (t.union_members) {
        nb::list members;
        // Members go through the same function, so a nested record follows the same key order and
        // the same rule for optional keys.
        for (const TypeInfo& m : *t.union_members) members.append(canonical_to_py(m));
        d["eo_union_members"] = members;
    }
    return d;
}

// Exposes the signature and annotation readers. Arguments that are host type records become
// TypeInfo on the way in. On the way out there are two forms: the general record from
// type_info_to_py and the fixed-order one from canonical_to_py, and each entry commits to one of
// them.
void bind_signatures(nb::module_& m) {
    m.def(
        "_extract_function_signature",
        [](nb::handle func, nb::handle dataclass_registry, nb::handle ast_node, nb::handle is_method,
           nb::handle calling_object_type) {
            bool method = host::truthy(is_method);
            // The receiver's record is read only for a method; given to a plain
            // function it is refused whatever it holds.
            std::optional<TypeInfo> receiver;
            // Three cases: None leaves the receiver empty, a method has its record converted, and
            // a plain function gets a default TypeInfo. The default only signals that a receiver
            // was given, so a malformed record cannot cause a conversion error there.
            if (!calling_object_type.is_none())
                receiver = method ? host::type_info_from_py(calling_object_type) : TypeInfo{};
            nb::dict record = signature_to_py(
                extract_function_signature(func, dataclass_registry, ast_node, method, receiver));
            // The receiver's record is the caller's own object.
            nb::list inputs = nb::borrow<nb::list>(record["inputs"]);
            // `inputs` refers to the list inside `record`, so this assignment changes the returned
            // signature in place. It swaps the converted copy for the caller's object and so keeps
            // its identity. The size test protects a signature without inputs.
            if (method && inputs.size() > 0) inputs[0] = calling_object_type;
            return record;
        },
        nb::arg("func").none(), nb::arg("dataclass_registry").none(), nb::arg("ast_node").none() = nb::none(),
        nb::arg("is_method").none() = false, nb::arg("calling_object_type").none() = nb::none());
    m.def("_find_first_return_statement", &find_first_return_statement, nb::arg("ast_node").none());
    m.def(
        "parse_local_annotation",
        [](nb::handle annotation_node, nb::handle func, nb::handle dataclass_registry) {
            // The parsed type is returned in the general record form, unlike `resolve_annotation`
            // below, which returns the canonical one.
            return host::type_info_to_py(parse_local_annotation(annotation_node, func, dataclass_registry));
        },
        nb::arg("annotation_node").none(), nb::arg("func").none(), nb::arg("dataclass_registry").none());
    m.def(
        "resolve_annotation",
        [](nb::handle annotation, nb::handle type_bindings) {
            // `type_bindings` is keyword-only on the Python side, so a second positional argument
            // is refused.
            return canonical_to_py(resolve_annotation(annotation, type_bindings));
        },
        nb::arg("annotation").none(), nb::kw_only(), nb::arg("type_bindings").none() = nb::none());
    m.def(
        "canonical_type_info",
        [](nb::handle ti) { return canonical_to_py(canonical_type_info(host::type_info_from_py(ti))); },
        nb::arg("ti").none());
    m.def("_annotation_eval_namespace", &annotation_eval_namespace);
    m.def("_scratch_registry", &scratch_registry);
    m.def(
        "_register_referenced_dataclasses",
        [](nb::handle tp, DataclassRegistry& registry) { register_referenced_dataclasses(tp, registry); },
        nb::arg("tp").none(), nb::arg("registry"));
    // Publishes the class of None. The handle only borrows the type object, and setting the
    // attribute takes the module's own reference.
    m.attr("NoneType") = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)));
    m.def(
        "_infer_parameter_type",
        [](nb::handle py_type, EnumRegistry* enum_registry, DataclassRegistry* dataclass_registry,
           nb::handle top_level, nb::handle allow_union) {
            // Either registry may be None and then arrives as a null pointer. By default the
            // annotation counts as top level and unions are not allowed; both flags are taken by
            // truth value.
            return host::type_info_to_py(infer_parameter_type(py_type, enum_registry, dataclass_registry,
                                                              host::truthy(top_level), host::truthy(allow_union)));
        },
        nb::arg("py_type").none(), nb::arg("enum_registry").none(), nb::arg("dataclass_registry").none(),
        nb::arg("_top_level") = true, nb::arg("allow_union") = false);
    m.def("_is_final_annotation", &is_final_annotation, nb::arg("py_type").none());
    m.def("_is_numpy_generator", &is_numpy_generator, nb::arg("py_type").none());
    m.def("_is_kxnative_generator", &is_kxnative_generator, nb::arg("py_type").none());
    m.def("_is_numpy_ndarray_type", &is_numpy_ndarray_type, nb::arg("py_type").none(), nb::arg("origin").none());
    m.def("_extract_numpy_ndarray_dtype_name", &extract_numpy_ndarray_dtype_name, nb::arg("ndarray_args"));
    m.def("_extract_ndarray_rank_from_annotated_metadata", &extract_ndarray_rank_from_annotated_metadata,
          nb::arg("metadata_items"));
    m.def("_extract_const_from_annotated_metadata", &extract_const_from_annotated_metadata, nb::arg("metadata_items"));
    m.def(
        "_extract_impl_from_annotated_metadata",
        [](nb::handle items) -> nb::object {
            nb::object impl = extract_impl_from_annotated_metadata(items);
            // No implementation in the metadata shows up as an invalid object, which is turned
            // into None for the host.
            return impl.is_valid() ? impl : nb::none();
        },
        nb::arg("metadata_items"));
    nb::set dtypes;
    for (const char* d : {"int64", "bool_", "float32", "float64"}) dtypes.add(nb::str(d));
    // Frozen before it is published, so Python code cannot add a dtype to this set by accident.
    m.attr("_SUPPORTED_NDARRAY_DTYPES") = nb::frozenset(dtypes);
    // `X | Y` and `typing.Union[X, Y]` can report different origins, so code that tests for a
    // union has to compare with both.
    m.attr("_UNION_ORIGINS") =
        nb::make_tuple(host::module_attr("types", "UnionType"), host::module_attr("typing", "Union"));
    m.attr("_FINAL_MISPLACED_MSG") = kFinalMisplacedMsg;
}

void bind_dataclass_discovery(nb::module_& m) {
    m.def(
        "collect_dataclasses_from_function",
        [](nb::handle func_obj, nb::handle func_name, nb::handle type_bindings) {
            std::optional<std::string> name;
            // None must stay an empty optional. Converting it as well would turn "no name given"
            // into a piece of text that looks like a name.
            if (!func_name.is_none()) name = host::py_str(func_name);
            nb::list out;
            // The classes are appended in the order in which the collector returns them, and the
            // list holds the class objects themselves.
            for (const nb::object& cls : collect_dataclasses_from_function(func_obj, name, type_bindings))
                out.append(cls);
            return out;
        },
        nb::arg("func_obj").none(), nb::arg("func_name").none() = nb::none(),
        nb::arg("type_bindings").none() = nb::none());
    m.def("_is_enum_type", &is_enum_type, nb::arg("py_type").none());
    // Same pair as in `signature_extraction`, but a separate tuple on this module, so replacing
    // one attribute leaves the other as it was.
    m.attr("_UNION_ORIGINS") =
        nb::make_tuple(host::module_attr("types", "UnionType"), host::module_attr("typing", "Union"));
}

void bind_datamodel_hand_off(nb::module_& m) {
    m.def(
        "_discover_dataclasses",
        [](nb::handle roots, nb::handle existing, nb::handle type_bindings) {
            nb::list out;
            // Both collections are unpacked into C++ sequences before discovery starts, so the
            // search works on those and not on the host's containers. The classes found are
            // returned in the order discovery gives them.
            for (const nb::object& c :
                 discover_dataclasses(host::objects_of(roots), host::objects_of(existing), type_bindings))
                out.append(c);
            return out;
        },
        nb::arg("roots"), nb::arg("existing") = nb::none(), nb::arg("type_bindings") = nb::none());
    m.def("build_datamodel_from_registry", &build_datamodel_from_registry, nb::arg("registry").none());
    m.def(
        "build_datamodel_from_dataclasses",
        &build_datamodel_from_dataclasses, nb::arg("classes").none(), nb::arg("frontend_only").none() = false);
}

}  // namespace
}  // namespace kx

// One registration for every module bound here, in a table.
KX_BINDINGS("program_registries") {
    // A new binder has to be added here to be reached, with the submodule name the host imports.
    // Binders may use each other's classes, as `function_registry` does with the deferred body
    // from `ast_extraction`, because nanobind resolves argument types at call time; the order of
    // the rows does not matter for that.
    static constexpr std::pair<const char*, void (*)(nb::module_&)> kModules[] = {
        {"ast_extraction", kx::bind_ast_extraction},
        {"builtin_methods_registry", kx::bind_builtin_methods},
        {"constant_registry", kx::bind_constant_registry},
        {"dataclass_discovery", kx::bind_dataclass_discovery},
        {"datamodel_builder", kx::bind_datamodel_hand_off},
        {"function_registry", kx::bind_function_registry},
        {"signature_extraction", kx::bind_signatures},
        {"symbol_resolver", kx::bind_symbol_resolver},
    };
    for (const auto& [name, bind] : kModules) {
        // The submodule is reused if it exists already, so another registration may add to the
        // same name before or after this one.
        nb::module_ m = kx::bind::submodule(root, name);
        bind(m);
    }
}

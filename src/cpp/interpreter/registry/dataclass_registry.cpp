/*
 * Keeps the table of registered dataclasses: checks host classes, types their fields, and answers
 * questions about constness, ordering, equality and bundles. A batch goes through discovery, then
 * class by class through prepare_class, which fills a local entry, and commit_class, which appends
 * it; passes over the whole table then work out equality, order and constness. A class's position
 * in classes_ is the shared key of the name and class maps, the const and world sets and the
 * result vectors, so entries must keep their positions. Edits to existing entries go onto a trail,
 * which undo_to replays backwards after a mark.
 */
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/chained_errors.hpp"
#include "host/class_access.hpp"
#include "host/host.hpp"
#include "host/type_convert.hpp"
#include "host/safe_repr.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/intake/dataclass_discovery.hpp"
#include "interpreter/intake/symbol_resolver.hpp"
#include "interpreter/registry/enum_registry.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>

namespace kx {

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;
using host::truthy;

using host::optional_attr;

// A class attribute read with a false default, by truthiness.
bool marker(nb::handle cls, const char* name) {
    nb::object v = optional_attr(cls, name);
    return v.is_valid() && truthy(v);
}

// The value under `name` in the class's own namespace; null when absent or None.
nb::object own_attr(nb::handle cls, const char* name) {
    // Reading the class's own __dict__ keeps inherited methods out. A Python class inherits __eq__
    // and __hash__ from object, so a plain attribute read would find one on a class that defines
    // neither.
    nb::object ns = nb::getattr(cls, KX_NAME("__dict__"));
    nb::str key(name);
    // A class's __dict__ is a mappingproxy and not a dict, so the test goes through the general
    // `in` protocol. A result of -1 means that a host error is already set and has to be thrown
    // on.
    int has = PySequence_Contains(ns.ptr(), key.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return nb::object();
    nb::object v = ns[key];
    // None counts as absent because Python itself stores `__hash__ = None` in a class that defines
    // __eq__ without __hash__; that is no user-written hash.
    if (v.is_none()) return nb::object();
    return v;
}

// Unlike own_attr, a name bound to None counts as present here, so a class with `__ne__ = None` is
// still refused by prepare_class.
bool own_has(nb::handle cls, const char* name) {
    nb::object ns = nb::getattr(cls, KX_NAME("__dict__"));
    nb::str key(name);
    int has = PySequence_Contains(ns.ptr(), key.ptr());
    if (has < 0) throw nb::python_error();
    return has != 0;
}

std::string class_name(nb::handle cls) { return py_str(nb::getattr(cls, KX_NAME("__name__"))); }

using host::is_dataclass;

// A copy of the namespace of the module that defines `cls` (empty when the
// host's module table holds no such module).
nb::dict module_namespace(nb::handle cls) {
    // annotation_namespace adds class names and bindings to the result, and the copy keeps them
    // out of the dict that module_namespace_or_empty gave.
    nb::dict ns;
    ns.update(module_namespace_or_empty(cls));
    return ns;
}

// The code object `code` was made from text by the dataclasses module: its
// file name is "<string>". Compared as the host holds it, so that a file name
// with a lone surrogate (a byte of a path that is no UTF-8) is just another name.
bool made_by_dataclasses(nb::handle code) {
    nb::object filename = nb::getattr(code, KX_NAME("co_filename"));
    // The type check has to come first, since PyUnicode_CompareWithASCIIString accepts only a str
    // object.
    return PyUnicode_Check(filename.ptr()) && PyUnicode_CompareWithASCIIString(filename.ptr(), "<string>") == 0;
}

// A callable without __code__, such as a builtin or an object with __call__, is taken as
// user-written. The __eq__ that @dataclass writes has a code object with the file name "<string>"
// and is taken as generated.
bool is_generated_code(nb::handle fn) {
    nb::object code = optional_attr(fn, KX_NAME("__code__"));
    return code.is_valid() && made_by_dataclasses(code);
}

// rfind(prefix, 0) == 0 is a starts-with test. Object types whose name begins with "KX!" are the
// special ones of make_special_object_type and have no entry in the class table. The list level is
// not looked at, so a list of C passes just as a plain C does.
bool names_user_class(const TypeInfo& ft) {
    return ft.runtime == Runtime::Object && !ft.instance_type.empty() && ft.instance_type.rfind("KX!", 0) != 0;
}

bool is_generator_name(const std::string& t) { return t == kGeneratorName || t == kNativeGeneratorName; }

[[noreturn]] void unknown_class(std::string_view name) { raise_diag<Diag::unknown_class>({}, name); }

// ---- the common scheme of the user-method checks ---------------------------------

struct MethodCheck {
    // The class name is held by reference, so a check must not outlive the string it was built
    // with; the callers pass on the name that prepare_class holds as a local. The required
    // signature is owned, because it is built from a temporary text.
    const std::string& class_name;
    const char* dunder;
    std::string required;

    // The same text that bad() raises, for bad_suppressing, which needs an exception object in
    // hand to change before it is raised.
    std::string message(const std::string& reason) const {
        return diag_text<Diag::invalid_special_method>(class_name, dunder, reason, required);
    }

    [[noreturn]] void bad(const std::string& reason) const {
        raise_diag<Diag::invalid_special_method>({}, class_name, dunder, reason, required);
    }

    // The refusal for a host error caught on the way (signature inspection,
    // hint resolution): the caught error is neither its cause nor a shown
    // context, as with `raise ... from None`.
    [[noreturn]] void bad_suppressing(const std::string& reason) const {
        nb::object exc = host::own_exception(PyExc_ValueError, message(reason));
        PyException_SetCause(exc.ptr(), nullptr);  // also sets __suppress_context__
        host::raise_own(exc);
    }

    // The refusal for annotations whose evaluation raised `e`, an exception of
    // the Exception family (the caller lets any other go on).
    [[noreturn]] void bad_annotations(const nb::python_error& e) const {
        bad_suppressing(diag_text<Diag::method_annotations_unresolved>(py_str(e.value())));
    }

    // The method's parameters, in order (the receiver first). The host reads
    // the signature of a plain function from its code and raises nothing of
    // its own; for anything else, its TypeError or ValueError (of a subclass
    // too) says it cannot.
    std::vector<nb::object> parameters(nb::handle method) const {
        nb::object sig;
        try {
            sig = module_attr("inspect", "signature")(method);
        } catch (nb::python_error& e) {
            if (!host::has_code_signature(method) &&
                (host::is_instance_of(e, PyExc_TypeError) || host::is_instance_of(e, PyExc_ValueError)))
                bad_suppressing(diag_text<Diag::method_signature_uninspectable>());
            throw;
        }
        std::vector<nb::object> out;
        // The vector takes a reference to every Parameter, so they stay valid after `sig` and the
        // iterator are gone.
        for (nb::handle p : nb::getattr(sig, KX_NAME("parameters")).attr(KX_NAME("values"))()) out.push_back(nb::borrow(p));
        return out;
    }

    // Callers index params[1] and params[2] right after this check, so it must run before they do.
    // A parameter such as *args counts as one.
    void expect_count(const std::vector<nb::object>& params, std::size_t n, const char* form) const {
        if (params.size() != n)
            bad(diag_text<Diag::method_parameter_count>(form, std::to_string(params.size())));
    }
};

// Compared by identity with the Parameter.empty sentinel, so `x=None` counts as having a default.
bool has_default(nb::handle param) {
    return !nb::getattr(param, KX_NAME("default")).is(module_attr("inspect", "Parameter").attr(KX_NAME("empty")));
}

// A null result means that there is no annotation. That differs from an annotation of None, which
// comes back as a valid object; is_none_hint recognises that case.
nb::object hint(const nb::dict& hints, nb::handle key) {
    if (!hints.contains(key)) return nb::object();
    return hints[key];
}

// typing.get_type_hints turns an annotation of None into NoneType, so both spellings are accepted.
bool is_none_hint(nb::handle h) { return h.is_none() || h.is(reinterpret_cast<PyObject*>(Py_TYPE(Py_None))); }

nb::handle builtin_type(PyTypeObject* t) { return reinterpret_cast<PyObject*>(t); }

}  // namespace

// ---- user-written equality and hashing -------------------------------------------

nb::object user_defined_eq(nb::handle cls) {
    // Null for an inherited __eq__, for one set to None and for the one @dataclass generates. Only
    // a method written in the class body or assigned to the class counts.
    nb::object fn = own_attr(cls, "__eq__");
    if (!fn.is_valid() || is_generated_code(fn)) return nb::object();
    return fn;
}

nb::object user_defined_hash(nb::handle cls) {
    nb::object fn = own_attr(cls, "__hash__");
    // own_attr has already dropped the `__hash__ = None` that @dataclass stores for a class with
    // eq and without frozen. What is left must be callable and not generated.
    if (!fn.is_valid() || !PyCallable_Check(fn.ptr()) || is_generated_code(fn)) return nb::object();
    return fn;
}

// ---- construction --------------------------------------------------------------------

DataclassRegistry::DataclassRegistry(FieldAnnotationTyper type_field_annotation)
    : type_bindings_(), type_field_annotation_(type_field_annotation) {
    // The enum registry is created as a host object so that the collector can visit it. The raw
    // pointer beside it stays valid only while enum_registry_obj_ holds that object, which is why
    // clear_references leaves the object in place.
    enum_registry_obj_ = nb::type<EnumRegistry>()();
    enum_registry_ = nb::inst_ptr<EnumRegistry>(enum_registry_obj_);
}

// ---- registration ----------------------------------------------------------------------

namespace {

// Keeps the batch on the registry's stack for the duration of its registration.
class BatchScope {
public:
    // Only the address of the batch is stored, so the batch must outlive the scope; in
    // add_dataclasses it is declared before it. The destructor pops on an exception too. A nested
    // registration pushes its own batch on top, and the namespace builders read the whole stack,
    // so classes of an outer batch can be named from an inner one.
    BatchScope(std::vector<const std::vector<nb::object>*>& stack, const std::vector<nb::object>& batch)
        : stack_(stack) {
        stack_.push_back(&batch);
    }
    ~BatchScope() { stack_.pop_back(); }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    std::vector<const std::vector<nb::object>*>& stack_;
};

}  // namespace

// Each class is checked, committed and followed by the implementation classes it asked for, before
// the next one starts. A refusal throws out of the loop and leaves the classes committed before it
// in the table; taking them out again is the work of undo_to, for a caller that took a mark.
void DataclassRegistry::add_dataclasses(const std::vector<nb::object>& root_classes,
                                        const std::optional<std::vector<std::string>>& qualified_names) {
    std::vector<nb::object> existing;
    existing.reserve(classes_.size());
    for (const ClassEntry& e : classes_) existing.push_back(e.cls);
    const std::vector<nb::object> batch = discover_dataclasses(root_classes, existing, type_bindings_);

    std::unordered_map<PyObject*, std::string> root_names;
    if (qualified_names) {
        // Names pair with root classes by position, so the two lists must have equal length: two
        // names for three roots is refused. Nothing has been changed in the tables at this point.
        if (qualified_names->size() != root_classes.size())
            raise_diag<Diag::qualified_names_length>({}, std::to_string(qualified_names->size()),
                                                     std::to_string(root_classes.size()));
        // Keyed by the class object, so a root given twice keeps the last of its names.
        for (std::size_t i = 0; i < root_classes.size(); ++i)
            root_names[root_classes[i].ptr()] = (*qualified_names)[i];
    }

    constness_finalized_ = false;
    eq_finalized_ = false;
    order_finalized_ = false;

    BatchScope scope(batch_stack_, batch);
    for (const nb::object& cls : batch) {
        std::optional<std::string> qname;
        if (auto it = root_names.find(cls.ptr()); it != root_names.end()) qname = it->second;

        // Registering a known class again can only add another qualified name to it, and a name it
        // already has is ignored. The addition is recorded because undo_to takes it back by
        // popping the last name, which is right as long as the trail is replayed newest first.
        if (auto known = index_of(cls)) {
            std::vector<std::string>& names = classes_[*known].qualified_names;
            if (qname && std::find(names.begin(), names.end(), *qname) == names.end()) {
                record(Change(Change::Kind::QualifiedName, *known));
                names.push_back(*qname);
            }
            continue;
        }

        // Enums met while typing the fields are forgotten again if the class is refused.
        const std::size_t enum_count = enum_registry_->size();
        std::vector<nb::object> impls;
        // While prepare_class runs, pending_impls_ points at the local `impls`, so
        // add_implementation_class queues there. Every way out restores the outer pointer:
        // otherwise it would point at a dead local, and an enclosing registration would lose its
        // own queue.
        std::vector<nb::object>* outer_impls = pending_impls_;
        pending_impls_ = &impls;
        bool is_const = false;
        bool is_world = false;
        ClassEntry entry;
        try {
            entry = prepare_class(cls, is_const, is_world);
        } catch (nb::python_error& e) {
            pending_impls_ = outer_impls;
            enum_registry_->truncate(enum_count);
            if (e.matches(PyExc_ValueError)) attach_definition_note(e.value(), cls, host::class_qualname(cls));
            throw;
        } catch (...) {
            pending_impls_ = outer_impls;
            enum_registry_->truncate(enum_count);
            throw;
        }
        pending_impls_ = outer_impls;
        // Host code run by the checks (a signature, an annotation) may itself have
        // registered classes meanwhile; the tables stay consistent either way.
        if (index_of(cls)) continue;
        // prepare_class made this test already, but host code run by the later checks may have
        // registered another class of the same name since then. Repeating it just before the
        // commit keeps name_to_index_ at one class per name.
        try {
            check_name_is_free(cls, entry.canonical_name);
        } catch (nb::python_error& e) {
            if (e.matches(PyExc_ValueError)) attach_definition_note(e.value(), cls, host::class_qualname(cls));
            throw;
        }
        commit_class(std::move(entry), std::move(qname), is_const, is_world);
        // These wait until the class that needs them has its index. The queue may hold one class
        // twice, since add_implementation_class tests only the table, so membership is tested
        // again for each.
        for (const nb::object& impl : impls)
            if (!has_class_by_type(impl)) add_dataclasses({impl});
    }

    // The passes need the whole batch in place: a field may name a class of the batch that was
    // committed after its own class, and canonical_index finds it only now. Both rebuild a result
    // for every class in the table.
    compute_eq_eligibility();
    compute_order_info();
    ensure_constness_finalized();
}

// A class already in the table is left alone. If another class is being prepared, this one is only
// queued, which keeps a second registration from starting in the middle of typing a field;
// add_dataclasses takes it up after the commit. Otherwise it is registered at once as a batch of
// one.
void DataclassRegistry::add_implementation_class(nb::handle impl) {
    if (has_class_by_type(impl)) return;
    if (pending_impls_) {
        pending_impls_->push_back(nb::borrow(impl));
        return;
    }
    add_dataclasses({nb::borrow(impl)});
}

void DataclassRegistry::check_name_is_free(nb::handle cls, const std::string& C) const {
    // Every name-keyed table and every Object type names a class by __name__, so
    // two classes of one name would be compiled against each other's fields.
    if (auto it = name_to_index_.find(C); it != name_to_index_.end()) {
        const ClassDefinitionPlaces places = class_definition_places(classes_[it->second].cls, cls);
        raise_diag<Diag::dataclass_name_taken>({}, C, places.first, places.second);
    }
}

// Runs the gates in a fixed order, which decides what is reported first: name, inheritance,
// special methods, markers, fields, defaults. It writes nothing to the class tables itself;
// results go into the returned entry and the two flags. A refusal is thrown, and what typing the
// fields added to the enum registry is taken back by the caller.
DataclassRegistry::ClassEntry DataclassRegistry::prepare_class(nb::handle cls, bool& is_const, bool& is_world) {
    ClassEntry entry;
    entry.cls = nb::borrow(cls);
    const std::string C = class_name(cls);
    entry.canonical_name = C;

    // Special types are told from user classes by the prefix "KX!", so a user class may not have a
    // '!' in its name.
    if (C.find('!') != std::string::npos)
        raise_diag<Diag::dataclass_name_has_bang>({}, C);
    if (C.find('.') != std::string::npos)
        raise_diag<Diag::dataclass_name_has_dot>({}, C);
    // A starts-with test: `_kx_equal` is refused along with `_kx_eq`, while `my_kx_eq` passes.
    if (C.rfind("_kx_eq", 0) == 0)
        raise_diag<Diag::dataclass_name_reserved_eq>({}, C);
    if (C.rfind("_kx_hash", 0) == 0)
        raise_diag<Diag::dataclass_name_reserved_hash>({}, C);
    check_name_is_free(cls, C);

    validate_inheritance(cls, C);

    if (own_has(cls, "__ne__"))
        raise_diag<Diag::dataclass_defines_ne>({}, C);
    if (nb::object eq = user_defined_eq(cls); eq.is_valid()) {
        validate_user_eq(cls, C, eq);
        entry.user_eq = true;
    }
    // Must follow the __eq__ block, because it reads user_eq. A hash has to agree with equality,
    // so a hand-written one is accepted only beside a hand-written __eq__.
    if (nb::object hash = user_defined_hash(cls); hash.is_valid()) {
        if (!entry.user_eq)
            raise_diag<Diag::dataclass_hash_without_eq>({}, C);
        validate_user_hash(cls, C, hash);
        entry.user_hash = true;
    }
    using Gate = void (DataclassRegistry::*)(nb::handle, const std::string&, nb::handle) const;
    // A further container method needs a row here with its gate. A class that does not define the
    // method itself, or sets it to None, skips the gate; one that passes is listed in
    // user_dunders, where has_user_dunder looks.
    static const std::pair<const char*, Gate> kContainerGates[] = {
        {"__len__", &DataclassRegistry::validate_user_len},
        {"__getitem__", &DataclassRegistry::validate_user_getitem},
        {"__setitem__", &DataclassRegistry::validate_user_setitem},
    };
    for (const auto& [dunder, gate] : kContainerGates) {
        nb::object fn = own_attr(cls, dunder);
        if (!fn.is_valid()) continue;
        (this->*gate)(cls, C, fn);
        entry.user_dunders.emplace_back(dunder);
    }

    // The markers are read before the fields, so a marker that cannot be read is
    // reported ahead of any field refusal.
    is_const = marker(cls, "__kestrx_const__");
    is_world = marker(cls, "__kestrx_world__");

    nb::handle missing = module_attr("dataclasses", "MISSING");
    std::vector<nb::object> fields;
    // dataclasses.fields leaves out ClassVar and InitVar entries and puts the fields of a base
    // first. The positions taken here are used for all per-field vectors, and the first
    // base_field_count of them belong to the base.
    for (nb::handle f : module_attr("dataclasses", "fields")(cls)) fields.push_back(nb::borrow(f));
    for (const nb::object& f : fields) {
        if (!truthy(nb::getattr(f, KX_NAME("init"))))
            raise_diag<Diag::field_init_false>({}, C, py_str(nb::getattr(f, KX_NAME("name"))));
    }
    for (const nb::object& f : fields) {
        std::string fname = py_str(nb::getattr(f, KX_NAME("name")));
        // The index is the size before the push, so fields x and y map to 0 and 1. The map takes
        // its copy of the name before the name is moved into the vector.
        entry.field_to_index.emplace(fname, entry.field_names.size());
        entry.field_names.push_back(std::move(fname));
    }

    // With globalns None the host evaluates the annotations of each class in the inheritance chain
    // in that class's own module, so a field inherited from another module still resolves.
    // include_extras keeps Annotated wrappers, which would otherwise be stripped before
    // infer_storage_type sees them.
    nb::dict hints = nb::borrow<nb::dict>(module_attr("typing", "get_type_hints")(
        cls, nb::arg("globalns") = nb::none(), nb::arg("localns") = annotation_namespace(cls),
        nb::arg("include_extras") = true));
    nb::handle final_ = module_attr("typing", "Final");
    for (std::size_t p = 0; p < fields.size(); ++p) {
        const nb::object& f = fields[p];
        const std::string& fname = entry.field_names[p];
        nb::str key(fname.c_str());
        nb::object annotation = hints.contains(key) ? nb::object(hints[key]) : nb::getattr(f, KX_NAME("type"));
        // A bare `x: Final` names no type to store. It needs a test of its own, because
        // typing.get_origin gives None for it and the branch below would miss it.
        if (annotation.is(final_))
            raise_diag<Diag::field_bare_final>({}, C, fname);
        bool is_final = false;
        // `n: Final[int]` is stored as type int with the final flag set. A default or default
        // factory is refused on such a field; both are compared with MISSING by identity, so a
        // default of None is refused too.
        if (host::get_origin(annotation).is(final_)) {
            nb::tuple args = host::get_args(annotation);
            if (args.size() > 0) annotation = nb::borrow(args[0]);
            is_final = true;
            if (!nb::getattr(f, KX_NAME("default")).is(missing) || !nb::getattr(f, KX_NAME("default_factory")).is(missing))
                raise_diag<Diag::final_field_with_default>({}, C, fname);
        }
        entry.field_finals.push_back(is_final);
        TypeInfo ft = infer_storage_type(annotation);
        // Fields declared with compare=False drop out of equality and ordering. Both passes read
        // this flag and take an unset one as true.
        ft.compare = truthy(nb::getattr(f, KX_NAME("compare")));
        entry.field_types.push_back(std::move(ft));
    }

    // Defaults come in a loop of their own, so a field whose type is refused is reported before a
    // bad default of an earlier field. The enum class is looked up only for a plain enum field;
    // for other fields, lists of enums included, the handle stays null.
    for (std::size_t p = 0; p < fields.size(); ++p) {
        const TypeInfo& ft = entry.field_types[p];
        nb::handle registered_enum;
        if (ft.runtime == Runtime::Enum && ft.list_level == 0) registered_enum = enum_registry_->find_by_name(ft.instance_type);
        // The checked default is kept as a host object, which lets traverse report it to the
        // collector; get_field_default casts it back.
        entry.defaults.push_back(nb::cast(validate_dataclass_field_default(fields[p], ft, C, registered_enum)));
    }
    return entry;
}

void DataclassRegistry::commit_class(ClassEntry entry, std::optional<std::string> qualified_name, bool is_const,
                                     bool is_world) {
    // The index is the size before the push and goes into the maps and sets under that value, so
    // the push must come last: it moves away the entry whose class and name are read above it. The
    // caller has made sure that the name is free, since the assignment to name_to_index_ would
    // replace an older class.
    const std::size_t index = classes_.size();
    class_to_index_.emplace(entry.cls.ptr(), index);
    name_to_index_[entry.canonical_name] = index;
    if (is_const) const_indices_.insert(index);
    if (is_world) world_indices_.insert(index);
    entry.qualified_names.clear();
    if (qualified_name) entry.qualified_names.push_back(std::move(*qualified_name));
    // One null slot per field, so that positions match field_types. py_field_type fills a slot
    // when it is first asked for.
    entry.field_type_objs.assign(entry.field_types.size(), nb::object());
    classes_.push_back(std::move(entry));
    has_validated_defaults_ = true;
}

// Later writes win: module names first, then classes of the open batches that are not registered
// yet, then registered classes, then the type bindings. So classes of one batch can name each
// other in any order, even when they were defined inside a function and are not in the module's
// globals.
nb::dict DataclassRegistry::annotation_namespace(nb::handle cls) const {
    nb::dict ns = module_namespace(cls);
    for (const std::vector<nb::object>* batch : batch_stack_)
        for (const nb::object& c : *batch)
            if (!has_class_by_type(c)) ns[nb::getattr(c, KX_NAME("__name__"))] = c;
    for (const ClassEntry& e : classes_) ns[e.canonical_name.c_str()] = e.cls;
    ns.update(type_bindings_);
    return ns;
}

// Unlike annotation_namespace, the module's dict is passed on separately as the globals, and all
// additions go into `locals`. The class's own name is written after the other classes, so inside
// its methods it means this very object even before it is registered; validate_user_eq compares by
// identity and depends on that. Only a type binding can override it.
std::pair<nb::dict, nb::dict> DataclassRegistry::hint_namespaces(nb::handle cls) const {
    nb::dict globals = module_namespace_or_empty(cls);
    nb::dict locals;
    for (const std::vector<nb::object>* batch : batch_stack_)
        for (const nb::object& c : *batch)
            if (!has_class_by_type(c)) locals[nb::getattr(c, KX_NAME("__name__"))] = c;
    for (const ClassEntry& e : classes_) locals[e.canonical_name.c_str()] = e.cls;
    locals[nb::getattr(cls, KX_NAME("__name__"))] = cls;
    locals.update(type_bindings_);
    return {std::move(globals), std::move(locals)};
}

// get_type_hints is called without include_extras, so Annotated wrappers are stripped: a return
// type of `Annotated[int, "n"]` arrives as int and passes the identity tests of the checks.
nb::dict DataclassRegistry::method_hints(nb::handle cls, nb::handle method) const {
    auto [globals, locals] = hint_namespaces(cls);
    return nb::borrow<nb::dict>(
        module_attr("typing", "get_type_hints")(method, nb::arg("globalns") = globals, nb::arg("localns") = locals));
}

// ---- registration gates ------------------------------------------------------------------

void DataclassRegistry::validate_inheritance(nb::handle cls, const std::string& C) const {
    // Bases that are not dataclasses are ignored here. Among the others one is the limit, and it
    // may not have a dataclass base itself: with A, B(A) and C(B) all dataclasses, B is accepted
    // and C is refused.
    std::vector<nb::object> bases;
    for (nb::handle b : nb::getattr(cls, KX_NAME("__bases__")))
        if (is_dataclass(b)) bases.push_back(nb::borrow(b));
    if (bases.empty()) return;
    if (bases.size() > 1) {
        std::string names;
        for (const nb::object& b : bases) names += (names.empty() ? "" : ", ") + class_name(b);
        raise_diag<Diag::dataclass_several_bases>({}, C, std::to_string(bases.size()), names);
    }
    const nb::object& base = bases[0];
    const std::string B = class_name(base);
    for (nb::handle bb : nb::getattr(base, KX_NAME("__bases__")))
        if (is_dataclass(bb))
            raise_diag<Diag::dataclass_deep_inheritance>({}, C, B);
    // Base and subclass must agree: both initialisers written by hand or both generated. An
    // __init__ generated by @dataclass assigns the fields itself and does not call the base's, so
    // a hand-written base __init__ would be passed over.
    const bool base_custom = class_has_custom_init(base);
    const bool own_custom = class_has_custom_init(cls);
    if (base_custom && !own_custom)
        raise_diag<Diag::dataclass_generated_init_over_custom>({}, C, B);
    if (own_custom && !base_custom)
        raise_diag<Diag::dataclass_custom_init_over_generated>({}, C, B);
    if (marker(cls, "__kestrx_world__") || marker(base, "__kestrx_world__"))
        raise_diag<Diag::dataclass_world_inheritance>({}, C);
}

void DataclassRegistry::validate_user_eq(nb::handle cls, const std::string& C, nb::handle user_eq) const {
    MethodCheck chk{C, "__eq__", diag_text<Diag::required_eq_signature>(C)};
    std::vector<nb::object> params = chk.parameters(user_eq);
    chk.expect_count(params, 2, "self, other");
    nb::handle kinds = module_attr("inspect", "Parameter");
    // The count alone does not settle the shape: `def __eq__(self, *other)` has two parameters as
    // well, so their kinds are looked at too.
    for (const nb::object& p : params) {
        nb::object kind = nb::getattr(p, KX_NAME("kind"));
        if (kind.is(kinds.attr(KX_NAME("VAR_POSITIONAL"))) || kind.is(kinds.attr(KX_NAME("VAR_KEYWORD"))))
            chk.bad(diag_text<Diag::method_varargs>());
    }
    if (has_default(params[1])) chk.bad(diag_text<Diag::eq_other_default>());
    auto [globals, locals] = hint_namespaces(cls);
    nb::dict hints;
    // Only errors of the Exception family become a refusal; a KeyboardInterrupt, for instance,
    // goes on unchanged. The namespaces are built before the try, so an error from that step is
    // not reported as a bad annotation.
    try {
        hints = nb::borrow<nb::dict>(module_attr("typing", "get_type_hints")(user_eq, nb::arg("globalns") = globals,
                                                                              nb::arg("localns") = locals));
    } catch (nb::python_error& e) {
        if (!host::is_instance_of(e, PyExc_Exception)) throw;
        chk.bad_annotations(e);
    }
    nb::object other = hint(hints, nb::getattr(params[1], KX_NAME("name")));
    if (!other.is_valid()) chk.bad(diag_text<Diag::eq_other_unannotated>());
    // Identity, not subclassing: `other: object` or the base class is refused, although Python
    // would accept either.
    if (!other.is(cls)) chk.bad(diag_text<Diag::eq_other_wrong_type>(C, host::safe_repr(other)));
    nb::object ret = hint(hints, nb::str("return"));
    if (!ret.is_valid() || !ret.is(builtin_type(&PyBool_Type))) chk.bad(diag_text<Diag::return_must_be_bool>());
}

namespace {

// Hint resolution guarded as the user-method checks require.
nb::dict guarded_hints(const MethodCheck& chk, const DataclassRegistry& reg, nb::handle cls, nb::handle method) {
    // Here building the namespaces is guarded along with the evaluation. bad_annotations does not
    // return, so no path leaves the function without a value.
    try {
        return reg.method_hints(cls, method);
    } catch (nb::python_error& e) {
        if (!host::is_instance_of(e, PyExc_Exception)) throw;
        chk.bad_annotations(e);
    }
}

}  // namespace

namespace {

// The shape shared by __hash__ and __len__: the receiver alone, returning int.
void check_receiver_returning_int(const MethodCheck& chk, const DataclassRegistry& reg, nb::handle cls,
                                  nb::handle method) {
    std::vector<nb::object> params = chk.parameters(method);
    chk.expect_count(params, 1, "self");
    nb::dict hints = guarded_hints(chk, reg, cls, method);
    nb::object ret = hint(hints, nb::str("return"));
    // A missing annotation is refused like a wrong one. The comparison is by identity, so `->
    // bool` is refused although bool is a subclass of int.
    if (!ret.is_valid() || !ret.is(builtin_type(&PyLong_Type))) chk.bad(diag_text<Diag::return_must_be_int>());
}

}  // namespace

void DataclassRegistry::validate_user_hash(nb::handle cls, const std::string& C, nb::handle user_hash) const {
    check_receiver_returning_int(
        {C, "__hash__", diag_text<Diag::required_hash_signature>()},
        *this, cls, user_hash);
}

void DataclassRegistry::validate_user_len(nb::handle cls, const std::string& C, nb::handle user_len) const {
    check_receiver_returning_int({C, "__len__", diag_text<Diag::required_len_signature>()}, *this, cls, user_len);
}

void DataclassRegistry::validate_user_getitem(nb::handle cls, const std::string& C, nb::handle user_getitem) const {
    MethodCheck chk{C, "__getitem__", diag_text<Diag::required_getitem_signature>()};
    std::vector<nb::object> params = chk.parameters(user_getitem);
    chk.expect_count(params, 2, "self, i");
    if (has_default(params[1])) chk.bad(diag_text<Diag::index_parameter_default>());
    nb::dict hints = guarded_hints(chk, *this, cls, user_getitem);
    // The index must be annotated as exactly int, so a slice or a union with int is refused. The
    // return type only has to be present and not None; it is not typed here.
    nb::object index = hint(hints, nb::getattr(params[1], KX_NAME("name")));
    if (!index.is_valid() || !index.is(builtin_type(&PyLong_Type)))
        chk.bad(diag_text<Diag::index_parameter_not_int>());
    nb::object ret = hint(hints, nb::str("return"));
    if (!ret.is_valid() || is_none_hint(ret)) chk.bad(diag_text<Diag::getitem_return_unannotated>());
}

void DataclassRegistry::validate_user_setitem(nb::handle cls, const std::string& C, nb::handle user_setitem) const {
    MethodCheck chk{C, "__setitem__", diag_text<Diag::required_setitem_signature>()};
    std::vector<nb::object> params = chk.parameters(user_setitem);
    chk.expect_count(params, 3, "self, i, value");
    if (has_default(params[1]) || has_default(params[2])) chk.bad(diag_text<Diag::setitem_defaults>());
    nb::dict hints = guarded_hints(chk, *this, cls, user_setitem);
    nb::object index = hint(hints, nb::getattr(params[1], KX_NAME("name")));
    if (!index.is_valid() || !index.is(builtin_type(&PyLong_Type)))
        chk.bad(diag_text<Diag::index_parameter_not_int>());
    // Any annotation will do for the value; its type is not compared with anything at this stage.
    if (!hint(hints, nb::getattr(params[2], KX_NAME("name"))).is_valid())
        chk.bad(diag_text<Diag::setitem_value_unannotated>());
    // The return annotation may be left out here, unlike in __getitem__; if present it must be
    // None.
    nb::object ret = hint(hints, nb::str("return"));
    if (ret.is_valid() && !is_none_hint(ret)) chk.bad(diag_text<Diag::setitem_return_not_none>());
}

// ---- lookups ------------------------------------------------------------------------------

std::optional<std::size_t> DataclassRegistry::canonical_index(std::string_view class_name) const {
    auto it = name_to_index_.find(class_name);
    if (it == name_to_index_.end()) return std::nullopt;
    return it->second;
}

// The canonical name wins; qualified names are searched only after a miss, in registration order,
// and the first class holding the name is taken. Methods that call canonical_index directly, such
// as is_world_class or has_user_eq, do not recognise a qualified name and treat it as unknown.
std::optional<std::size_t> DataclassRegistry::find_class(std::string_view class_name) const {
    if (auto i = canonical_index(class_name)) return i;
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        const auto& names = classes_[i].qualified_names;
        if (std::find(names.begin(), names.end(), class_name) != names.end()) return i;
    }
    return std::nullopt;
}

nb::object DataclassRegistry::resolve_name_to_type(std::string_view class_name) const {
    auto i = find_class(class_name);
    if (!i) return nb::object();
    return classes_[*i].cls;
}

std::size_t DataclassRegistry::get_class_index(std::string_view class_name) const {
    auto i = find_class(class_name);
    if (!i) unknown_class(class_name);
    return *i;
}

std::string DataclassRegistry::get_qualified_name(std::string_view class_name) const {
    const ClassEntry& e = classes_[get_class_index(class_name)];
    // The first qualified name the class was registered under stays its answer; names added later
    // only serve lookup.
    return e.qualified_names.empty() ? e.canonical_name : e.qualified_names.front();
}

std::pair<std::size_t, std::size_t> DataclassRegistry::field_position(std::string_view class_name,
                                                                      std::string_view field_name) const {
    const std::size_t i = get_class_index(class_name);
    auto f = field_index_at(i, field_name);
    if (!f)
        raise_diag<Diag::field_not_found>({}, field_name, class_name);
    return {i, *f};
}

std::optional<std::size_t> DataclassRegistry::field_index_at(std::size_t i, std::string_view field_name) const {
    const auto& map = classes_.at(i).field_to_index;
    auto it = map.find(field_name);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::size_t DataclassRegistry::get_field_index(std::string_view class_name, std::string_view field_name) const {
    return field_position(class_name, field_name).second;
}

TypeInfo DataclassRegistry::get_field_type(std::string_view class_name, std::string_view field_name) {
    // The constness pass can set is_const on field types, so it must run before the type is copied
    // out.
    ensure_constness_finalized();
    auto [i, f] = field_position(class_name, field_name);
    return classes_[i].field_types[f];
}

DefaultValue DataclassRegistry::get_field_default(std::string_view class_name, std::string_view field_name) const {
    auto [i, f] = field_position(class_name, field_name);
    if (!has_validated_defaults_ || f >= classes_[i].defaults.size()) return DefaultValue{};
    return nb::cast<DefaultValue>(classes_[i].defaults[f]);
}

// Takes canonical names only. Being const it does not start the constness pass, so the const flags
// are those the entries hold at the moment of the call.
std::vector<std::pair<std::string, TypeInfo>> DataclassRegistry::class_fields(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    if (!i) raise_diag<Diag::class_not_registered>({}, class_name);
    const ClassEntry& e = classes_[*i];
    std::vector<std::pair<std::string, TypeInfo>> out;
    for (std::size_t p = 0; p < e.field_names.size(); ++p) out.emplace_back(e.field_names[p], e.field_types[p]);
    return out;
}

bool DataclassRegistry::is_world_class(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    return i && is_world_index(*i);
}

std::optional<std::size_t> DataclassRegistry::index_of(nb::handle cls) const {
    auto it = class_to_index_.find(cls.ptr());
    if (it == class_to_index_.end()) return std::nullopt;
    return it->second;
}

std::size_t DataclassRegistry::get_class_index_by_type(nb::handle cls) const {
    auto i = index_of(cls);
    if (!i) unknown_class(class_name(cls));
    return *i;
}

std::string DataclassRegistry::get_canonical_name(nb::handle cls) const {
    return classes_[get_class_index_by_type(cls)].canonical_name;
}

TypeInfo DataclassRegistry::make_object_type(nb::handle cls, std::int64_t list_level, bool can_be_none) const {
    auto i = index_of(cls);
    if (!i)
        raise_diag<Diag::type_not_registered>({}, class_name(cls));
    TypeInfo t = make_object(classes_[*i].canonical_name, can_be_none);
    t.list_level = list_level;
    return t;
}

// Requires the prefix that names_user_class excludes, so the result is not looked up in the class
// table. Such a type cannot be combined with None.
TypeInfo DataclassRegistry::make_special_object_type(std::string_view instance_type, std::int64_t list_level,
                                                     bool can_be_none) {
    const std::string name(instance_type);
    if (name.rfind("KX!", 0) != 0)
        raise_diag<Diag::special_type_without_prefix>({}, name);
    if (can_be_none)
        raise_diag<Diag::reserved_type_noneable>({}, name);
    TypeInfo t = make_object(name, false);
    t.list_level = list_level;
    return t;
}

TypeInfo DataclassRegistry::infer_storage_type(nb::handle py_type) {
    // The typer is handed both registries. Enums it meets are added to the enum registry as a side
    // effect, which is what add_dataclasses truncates after a refusal.
    return type_field_annotation_(py_type, enum_registry_, this);
}

// ---- user-written special methods ------------------------------------------------------

bool DataclassRegistry::has_user_eq(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    return i && classes_[*i].user_eq;
}

bool DataclassRegistry::has_user_hash(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    return i && classes_[*i].user_hash;
}

bool DataclassRegistry::has_user_dunder(std::string_view class_name, std::string_view dunder) const {
    auto i = canonical_index(class_name);
    if (!i) return false;
    const auto& d = classes_[*i].user_dunders;
    return std::find(d.begin(), d.end(), dunder) != d.end();
}

// ---- Final fields and bundles --------------------------------------------------------------

bool DataclassRegistry::field_is_final(std::string_view class_name, std::string_view field_name) const {
    auto i = canonical_index(class_name);
    if (!i) return false;
    auto f = field_index_at(*i, field_name);
    return f && classes_[*i].field_finals[*f];
}

// True for a class without fields, since all_of holds on an empty range; class_has_final_fields
// gives false for the same class. Such a class therefore passes the field tests of
// is_class_bundle.
bool DataclassRegistry::all_fields_final(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    if (!i) return false;
    const auto& finals = classes_[*i].field_finals;
    return std::all_of(finals.begin(), finals.end(), [](bool b) { return b; });
}

bool DataclassRegistry::class_has_final_fields(std::string_view class_name) const {
    auto i = canonical_index(class_name);
    if (!i) return false;
    const auto& finals = classes_[*i].field_finals;
    return std::any_of(finals.begin(), finals.end(), [](bool b) { return b; });
}

// A null result means that the field is allowed. The list test comes first, so a list of Int is
// refused although a plain Int is fine. Arrays and generators are recognised by name ahead of the
// general Object case, which would otherwise refuse an array and give a generator the wrong
// reason.
std::optional<std::string> DataclassRegistry::bundle_field_reason(std::string_view runtime,
                                                                  std::string_view instance_type,
                                                                  std::int64_t list_level) {
    if (list_level >= 1) return diag_text<Diag::bundle_field_list>();
    if (runtime == "Int" || runtime == "Float" || runtime == "Bool" || runtime == "Enum") return std::nullopt;
    if (instance_type == kNDArrayName) return std::nullopt;
    if (instance_type == kGeneratorName || instance_type == kNativeGeneratorName)
        return diag_text<Diag::bundle_field_generator>();
    if (runtime == "Object")
        return diag_text<Diag::bundle_field_object>(instance_type);
    return diag_text<Diag::bundle_field_unsupported>(runtime);
}

// A bundle has only Final fields, each allowed by bundle_field_reason, and is neither const nor
// world. Asking for constness may start that pass, so this call can raise its refusals. The pass
// itself calls bundle_field_reason and not this method, which would lead back into it.
bool DataclassRegistry::is_class_bundle(std::string_view class_name) {
    auto i = canonical_index(class_name);
    if (!i || !all_fields_final(class_name)) return false;
    if (is_class_const(class_name) || is_world_index(*i)) return false;
    for (const TypeInfo& ft : classes_[*i].field_types)
        if (bundle_field_reason(ft)) return false;
    return true;
}

// Gives the first field in the way, as "field 'xs' " and the reason. A null result does not mean
// that the class is a bundle: it is also the answer for an unknown class, a const class and one
// with a field that is not Final.
std::optional<std::string> DataclassRegistry::bundle_ineligibility_reason(std::string_view class_name) {
    auto i = canonical_index(class_name);
    if (!i || !all_fields_final(class_name) || is_class_const(class_name)) return std::nullopt;
    const ClassEntry& e = classes_[*i];
    for (std::size_t p = 0; p < e.field_types.size(); ++p)
        if (auto reason = bundle_field_reason(e.field_types[p])) return "field '" + e.field_names[p] + "' " + *reason;
    return std::nullopt;
}

// Walks the field types from the class itself, which counts too, using an explicit stack. `seen`
// ends the walk for classes that refer to themselves or each other. Lists are followed like plain
// fields, because names_user_class ignores the list level.
bool DataclassRegistry::class_contains_bundle(std::string_view class_name) {
    std::vector<std::string> stack{std::string(class_name)};
    std::unordered_set<std::string> seen;
    while (!stack.empty()) {
        std::string name = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(name).second) continue;
        if (is_class_bundle(name)) return true;
        auto i = canonical_index(name);
        if (!i) continue;
        for (const TypeInfo& ft : classes_[*i].field_types)
            if (names_user_class(ft)) stack.push_back(ft.instance_type);
    }
    return false;
}

// ---- inheritance and initialiser facts ---------------------------------------------------

nb::object DataclassRegistry::dataclass_base(nb::handle klass) {
    nb::object found;
    int count = 0;
    for (nb::handle b : nb::getattr(klass, KX_NAME("__bases__"))) {
        if (!is_dataclass(b)) continue;
        found = nb::borrow(b);
        ++count;
    }
    // With several dataclass bases there is no single answer, so the result is null as it is for
    // none. Only direct bases are counted, and the class need not be registered.
    return count == 1 ? found : nb::object();
}

std::int64_t DataclassRegistry::base_field_count(nb::handle klass) {
    nb::object base = dataclass_base(klass);
    if (!base.is_valid()) return 0;
    return static_cast<std::int64_t>(nb::len(module_attr("dataclasses", "fields")(base)));
}

// With init=False @dataclass generates no __init__, so that alone counts as custom, whether or not
// the class writes one. Otherwise only an __init__ in the class's own namespace is looked at; one
// without a code object counts as hand-written, and one whose code has the file name "<string>" as
// generated.
bool DataclassRegistry::class_has_custom_init(nb::handle klass) {
    nb::object params = optional_attr(klass, KX_NAME("__dataclass_params__"));
    if (params.is_valid() && !params.is_none() && !truthy(nb::getattr(params, KX_NAME("init")))) return true;
    if (!own_has(klass, "__init__")) return false;
    nb::object init = nb::getattr(klass, KX_NAME("__dict__"))["__init__"];
    nb::object code = optional_attr(init, KX_NAME("__code__"));
    if (!code.is_valid()) return true;
    return !made_by_dataclasses(code);
}

bool DataclassRegistry::class_has_post_init(nb::handle klass) {
    nb::object fn = optional_attr(klass, KX_NAME("__post_init__"));
    return fn.is_valid() && PyCallable_Check(fn.ptr());
}

// ---- constness and world scaffold ----------------------------------------------------------

bool DataclassRegistry::is_class_const(std::string_view class_name) {
    ensure_constness_finalized();
    auto i = canonical_index(class_name);
    return i && is_const_index(*i);
}

std::int64_t DataclassRegistry::scaffold_count(std::string_view class_name) {
    auto i = canonical_index(class_name);
    if (!i) return 0;
    ensure_constness_finalized();
    std::int64_t count = 0;
    // Index again per field: the deep test reads other classes but never adds any.
    const std::size_t n = classes_[*i].field_types.size();
    // Counts the leading run only. For the fields const array, const class, int, const array the
    // result is 2: the int ends the run and the last array is not reached.
    for (std::size_t p = 0; p < n; ++p) {
        TypeInfo ft = classes_[*i].field_types[p];
        if (!field_is_deeply_const(ft)) break;
        ++count;
    }
    return count;
}

// A plain field qualifies only as a const array or as a const class that cannot be None; a scalar
// such as an int does not. A list must itself be const and hold something that qualifies: no
// generators, and user classes only if they are const. A const list of ints therefore passes where
// a plain int fails.
bool DataclassRegistry::field_is_deeply_const(const TypeInfo& ft) {
    if (ft.list_level == 0) {
        if (ft.instance_type == kNDArrayName) return ft.const_flag();
        if (names_user_class(ft)) return !ft.can_be_none && is_class_const(ft.instance_type);
        return false;
    }
    if (!ft.const_flag()) return false;
    if (is_generator_name(ft.instance_type)) return false;
    if (names_user_class(ft)) return is_class_const(ft.instance_type);
    return true;
}

void DataclassRegistry::ensure_constness_finalized() {
    if (!constness_finalized_) finalize_constness();
}

void DataclassRegistry::finalize_constness() {
    // Propagation, breadth first, from the declared const classes.
    std::deque<std::size_t> queue(const_indices_.begin(), const_indices_.end());
    // Constness spreads from a class to every user class its fields name, through lists too. If A
    // is declared const and has a field of type B, and B has a list of C, then B and C become
    // const. `seen` keeps cyclic references from being queued again.
    std::set<std::size_t> seen(const_indices_.begin(), const_indices_.end());
    while (!queue.empty()) {
        const std::size_t u = queue.front();
        queue.pop_front();
        for (const TypeInfo& ft : classes_[u].field_types) {
            if (!names_user_class(ft)) continue;
            auto v = canonical_index(ft.instance_type);
            if (!v || seen.count(*v)) continue;
            // Recorded only when the insertion is new, so undo_to erases what propagation added
            // and leaves declared const classes alone.
            if (const_indices_.insert(*v).second) record(Change(Change::Kind::MadeConst, *v));
            seen.insert(*v);
            queue.push_back(*v);
        }
    }
    // A bundle may not become const by propagation.
    for (std::size_t i : const_indices_) {
        // Read the marker before taking the entry: the attribute read may run host code.
        if (marker(classes_[i].cls, "__kestrx_const__") || is_world_index(i)) continue;
        const ClassEntry& e = classes_[i];
        // What gets here is not marked const itself and is not a world class. If all its fields
        // are Final and none has a reason against it, it fits the definition of a bundle and is
        // refused; a class without fields fits as well.
        if (!std::all_of(e.field_finals.begin(), e.field_finals.end(), [](bool b) { return b; })) continue;
        if (std::none_of(e.field_types.begin(), e.field_types.end(),
                         [](const TypeInfo& ft) { return bundle_field_reason(ft).has_value(); }))
            raise_diag<Diag::bundle_reachable_from_const>({}, e.canonical_name);
    }
    // A const class may not hold a random generator.
    for (std::size_t i : const_indices_) {
        const ClassEntry& e = classes_[i];
        for (std::size_t p = 0; p < e.field_types.size(); ++p) {
            const TypeInfo& ft = e.field_types[p];
            if (!is_generator_name(ft.instance_type)) continue;
            raise_diag<Diag::const_class_holds_generator>(
                {}, e.canonical_name, e.field_names[p],
                ft.list_level >= 1 ? diag_text<Diag::list_of_generators>() : diag_text<Diag::a_generator>());
        }
    }
    // Lists and arrays of const classes become const (a new record replaces the old).
    for (std::size_t i : const_indices_) {
        ClassEntry& e = classes_[i];
        for (std::size_t p = 0; p < e.field_types.size(); ++p) {
            TypeInfo& ft = e.field_types[p];
            const bool container = ft.list_level >= 1 || (ft.runtime == Runtime::Object && ft.instance_type == kNDArrayName);
            // Fields that are const already are passed over, so running the pass again records
            // nothing for them.
            if (!container || ft.const_flag()) continue;
            // The old type and its host record are saved before the flag is set. The cached record
            // is then dropped, so py_field_type builds a new one with the const flag; keeping it
            // would show the host the earlier state.
            Change change(Change::Kind::FieldType, i);
            change.field = p;
            change.field_type = ft;
            change.field_type_obj = e.field_type_objs[p];
            record(std::move(change));
            ft.is_const = true;
            e.field_type_objs[p] = nb::object();
        }
    }
    // Set only after all checks have passed. If one of them raises, the flag stays false and the
    // next question about constness runs the pass again.
    constness_finalized_ = true;
}

// ---- ordering ------------------------------------------------------------------------------------

std::tuple<bool, std::string, std::int64_t, std::string> DataclassRegistry::analyze_orderable(
    nb::handle cls, const std::string& C, std::size_t i) const {
    // A class is orderable when it declares order=True and its compared fields are a leading run
    // of plain numbers of one category, int with bool or float alone. Fields a: int, b: bool, c:
    // float with compare=False give category "int" and count 2; if c is compared, the class is
    // refused.
    auto refuse = [](std::string reason) {
        return std::tuple<bool, std::string, std::int64_t, std::string>{false, "", 0, std::move(reason)};
    };
    nb::object params = optional_attr(cls, KX_NAME("__dataclass_params__"));
    if (!params.is_valid() || params.is_none() || !truthy(nb::getattr(params, KX_NAME("order"))))
        return refuse(diag_text<Diag::order_not_declared>(C));
    const ClassEntry& e = classes_.at(i);
    const auto& types = e.field_types;
    if (types.empty()) return refuse(diag_text<Diag::order_without_fields>(C));
    auto field_label = [&](std::size_t p) { return diag_text<Diag::order_field_label>(C, e.field_names[p]); };
    const TypeInfo& first = types[0];
    const bool numeric = first.runtime == Runtime::Int || first.runtime == Runtime::Bool || first.runtime == Runtime::Float;
    if (first.list_level != 0 || !numeric)
        return refuse(diag_text<Diag::order_first_field_not_scalar>(field_label(0)));
    if (!first.compare.value_or(true)) return refuse(diag_text<Diag::order_first_field_not_compared>(field_label(0)));
    const bool is_float = first.runtime == Runtime::Float;
    const std::string cat = is_float ? "float" : "int";
    auto in_run = [&](const TypeInfo& ft) {
        if (ft.list_level != 0 || !ft.compare.value_or(true)) return false;
        return is_float ? ft.runtime == Runtime::Float : (ft.runtime == Runtime::Int || ft.runtime == Runtime::Bool);
    };
    std::size_t count = 0;
    while (count < types.size() && in_run(types[count])) ++count;
    // After the run only fields with compare=False may follow. Three ints whose middle one has
    // compare=False are refused: the run ends at count 1, the middle field is skipped, and the
    // third is a compared field outside the run.
    for (std::size_t p = count; p < types.size(); ++p) {
        if (!types[p].compare.value_or(true)) continue;
        return refuse(diag_text<Diag::order_field_after_prefix>(field_label(p), cat, is_float ? "int/bool" : "float"));
    }
    return {true, cat, static_cast<std::int64_t>(count), ""};
}

void DataclassRegistry::compute_order_info() {
    std::vector<OrderResult> results;
    results.reserve(classes_.size());
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        auto [orderable, cat, count, reason] = analyze_orderable(classes_[i].cls, classes_[i].canonical_name, i);
        OrderResult r;
        if (orderable)
            r.info = OrderInfo{cat, count};
        else
            r.reason = reason;
        results.push_back(std::move(r));
    }
    // The new results are built aside first, so an error raised during the analysis leaves the old
    // ones in force. The old vector is moved into the change record, from where undo_to puts it
    // back.
    Change replaced(Change::Kind::OrderResults);
    replaced.order_results = std::move(order_results_);
    record(std::move(replaced));
    order_results_ = std::move(results);
    order_finalized_ = true;
}

void DataclassRegistry::ensure_order_info_finalized() {
    if (!order_finalized_) compute_order_info();
}

std::optional<OrderInfo> DataclassRegistry::order_info(std::string_view class_name) {
    ensure_order_info_finalized();
    auto i = canonical_index(class_name);
    // Results are indexed like classes_, so a class committed after the last pass has none yet and
    // gets a null answer.
    if (!i || *i >= order_results_.size()) return std::nullopt;
    return order_results_[*i].info;
}

std::optional<std::string> DataclassRegistry::order_ineligibility_reason(std::string_view class_name) {
    ensure_order_info_finalized();
    auto i = canonical_index(class_name);
    if (!i || *i >= order_results_.size()) return std::nullopt;
    return order_results_[*i].reason;
}

// ---- equality eligibility and reference cycles -----------------------------------------------

void DataclassRegistry::compute_eq_eligibility() {
    // Builds a graph with classes as nodes and compared fields of user class type as edges, then
    // searches it from every class. Equality is refused if the search reaches a class that holds a
    // plain array in a compared field, or a cycle of references. The edge label, such as "A.b ->
    // B", goes into the message for a cycle.
    const std::size_t n = classes_.size();
    struct Edge {
        std::size_t target;
        std::string label;
    };
    std::vector<std::vector<Edge>> adj(n);
    std::vector<std::optional<std::string>> direct_bad(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ClassEntry& e = classes_[i];
        for (std::size_t p = 0; p < e.field_types.size(); ++p) {
            const TypeInfo& ft = e.field_types[p];
            if (!ft.compare.value_or(true) || ft.runtime != Runtime::Object) continue;
            if (ft.list_level == 0 && ft.instance_type == kNDArrayName) {
                // Only the first such field is kept, so the reason names the earliest one in field
                // order.
                if (!direct_bad[i])
                    direct_bad[i] = diag_text<Diag::eq_field_is_ndarray>(e.canonical_name, e.field_names[p]);
            } else if (names_user_class(ft)) {
                if (auto v = canonical_index(ft.instance_type))
                    adj[i].push_back({*v, e.canonical_name + "." + e.field_names[p] + " -> " + ft.instance_type});
            }
        }
    }

    // Depth-first search from `start` with an explicit stack; returns whether a
    // finding (directly bad class when `with_reason`, or a cycle) is reachable.
    std::vector<char> visited(n), on_stack(n);
    struct Frame {
        std::size_t u;
        std::size_t next;
    };
    std::vector<Frame> stack;
    // `visited` marks classes entered in this search and `on_stack` those on the current path. An
    // edge to a class on the path closes a cycle; one to a visited class off the path leads to
    // something already explored. If A refers to B and C and both refer to D, D is met twice but
    // there is no cycle.
    auto search = [&](std::size_t start, bool with_reason, std::string* found) -> bool {
        std::fill(visited.begin(), visited.end(), 0);
        std::fill(on_stack.begin(), on_stack.end(), 0);
        stack.clear();
        auto enter = [&](std::size_t u) {
            visited[u] = 1;
            on_stack[u] = 1;
            if (with_reason && direct_bad[u]) {
                *found = *direct_bad[u];
                return true;
            }
            stack.push_back({u, 0});
            return false;
        };
        if (enter(start)) return true;
        while (!stack.empty()) {
            const std::size_t u = stack.back().u;
            const std::size_t k = stack.back().next;
            if (k == adj[u].size()) {
                on_stack[u] = 0;
                stack.pop_back();
                continue;
            }
            // The position moves on before the target is entered. Entering pushes onto the stack,
            // which may move its frames in memory, so the frame is not touched after that and `u`
            // and `k` are copies.
            stack.back().next = k + 1;
            const Edge& edge = adj[u][k];
            if (on_stack[edge.target]) {
                if (with_reason) *found = diag_text<Diag::eq_reference_cycle>(edge.label);
                return true;
            }
            if (!visited[edge.target] && enter(edge.target)) return true;
        }
        return false;
    };

    std::vector<EqResult> results(n);
    for (std::size_t s = 0; s < n; ++s) {
        std::string reason;
        if (search(s, true, &reason)) {
            if (reason.empty()) host::raise_assertion_error(diag_text<Diag::eq_ineligible_without_reason>());
            results[s].eligible = false;
            results[s].reason = std::move(reason);
        }
        // A second search is needed because the first stops at whatever it finds first. A class
        // with an array field and a field of its own type ends the first search at once with the
        // array as the reason; only this one, which ignores such fields, reports the cycle.
        results[s].reaches_cycle = search(s, false, nullptr);
    }
    Change replaced(Change::Kind::EqResults);
    replaced.eq_results = std::move(eq_results_);
    record(std::move(replaced));
    eq_results_ = std::move(results);
    eq_finalized_ = true;
}

void DataclassRegistry::ensure_eq_eligibility_finalized() {
    if (!eq_finalized_) compute_eq_eligibility();
}

bool DataclassRegistry::is_eq_eligible(std::string_view class_name) {
    ensure_eq_eligibility_finalized();
    auto i = canonical_index(class_name);
    // An unregistered name counts as eligible, with no reason and no cycle in the two questions
    // below.
    if (!i || *i >= eq_results_.size()) return true;
    return eq_results_[*i].eligible;
}

std::optional<std::string> DataclassRegistry::eq_ineligibility_reason(std::string_view class_name) {
    ensure_eq_eligibility_finalized();
    auto i = canonical_index(class_name);
    if (!i || *i >= eq_results_.size()) return std::nullopt;
    return eq_results_[*i].reason;
}

bool DataclassRegistry::eq_reaches_cycle(std::string_view class_name) {
    ensure_eq_eligibility_finalized();
    auto i = canonical_index(class_name);
    if (!i || *i >= eq_results_.size()) return false;
    return eq_results_[*i].reaches_cycle;
}

// ---- savepoints ------------------------------------------------------------------------------

DataclassRegistry::Savepoint DataclassRegistry::mark() {
    // Every mark must be closed by one release or one undo_to, which both lower this counter.
    // Classes, enums and generated texts are restored by cutting back to these sizes; edits inside
    // older entries need the trail, so its length is saved as well.
    ++open_savepoints_;
    Savepoint savepoint;
    savepoint.classes = classes_.size();
    savepoint.enums = enum_registry_->size();
    savepoint.trail = trail_.size();
    savepoint.generated_texts = generated_texts_.size();
    savepoint.has_validated_defaults = has_validated_defaults_;
    savepoint.constness_finalized = constness_finalized_;
    savepoint.eq_finalized = eq_finalized_;
    savepoint.order_finalized = order_finalized_;
    return savepoint;
}

void DataclassRegistry::release(const Savepoint&) noexcept {
    // Releasing keeps all changes and only gives up the means to undo them. Swapping with an empty
    // vector also frees the trail's memory, which clear() would keep.
    if (open_savepoints_ > 0) --open_savepoints_;
    // An outer savepoint may still be undone: the trail goes with the last one.
    if (open_savepoints_ == 0) std::vector<Change>().swap(trail_);
}

void DataclassRegistry::undo_to(const Savepoint& savepoint) noexcept {
    // Newest first, so that when one thing changed several times the oldest saved value is written
    // last. With 5 changes now and 3 at the mark, k takes 4 and then 3. This runs before classes
    // are dropped, while the recorded indices still point at their entries.
    for (std::size_t k = trail_.size(); k-- > savepoint.trail;) {
        Change& change = trail_[k];
        switch (change.kind) {
            case Change::Kind::QualifiedName:
                if (change.index < classes_.size() && !classes_[change.index].qualified_names.empty())
                    classes_[change.index].qualified_names.pop_back();
                break;
            case Change::Kind::MadeConst:
                const_indices_.erase(change.index);
                break;
            case Change::Kind::FieldType:
                if (change.index < classes_.size()) {
                    classes_[change.index].field_types[change.field] = std::move(change.field_type);
                    classes_[change.index].field_type_objs[change.field] = std::move(change.field_type_obj);
                }
                break;
            case Change::Kind::EqResults:
                eq_results_ = std::move(change.eq_results);
                break;
            case Change::Kind::OrderResults:
                order_results_ = std::move(change.order_results);
                break;
        }
    }
    if (trail_.size() > savepoint.trail)
        trail_.erase(trail_.begin() + static_cast<std::ptrdiff_t>(savepoint.trail), trail_.end());
    // The maps are cleaned before classes_ is cut, because the keys to erase are read from the
    // entries. A name is erased only if it still points at this index.
    for (std::size_t i = classes_.size(); i-- > savepoint.classes;) {
        class_to_index_.erase(classes_[i].cls.ptr());
        if (auto it = name_to_index_.find(classes_[i].canonical_name); it != name_to_index_.end() && it->second == i)
            name_to_index_.erase(it);
    }
    // The sets are ordered, so everything from the first dropped index on goes in one range. This
    // also removes classes that were declared const, for which the trail has no record.
    const_indices_.erase(const_indices_.lower_bound(savepoint.classes), const_indices_.end());
    world_indices_.erase(world_indices_.lower_bound(savepoint.classes), world_indices_.end());
    classes_.erase(classes_.begin() + static_cast<std::ptrdiff_t>(std::min(savepoint.classes, classes_.size())),
                   classes_.end());
    if (eq_results_.size() > savepoint.classes) eq_results_.resize(savepoint.classes);
    if (order_results_.size() > savepoint.classes) order_results_.resize(savepoint.classes);
    enum_registry_->truncate(savepoint.enums);
    generated_texts_.truncate(savepoint.generated_texts);
    has_validated_defaults_ = savepoint.has_validated_defaults;
    constness_finalized_ = savepoint.constness_finalized;
    eq_finalized_ = savepoint.eq_finalized;
    order_finalized_ = savepoint.order_finalized;
    // Undoing closes the savepoint, so release must not be called for it as well. While an outer
    // savepoint is open, the older part of the trail is kept for it.
    if (open_savepoints_ > 0) --open_savepoints_;
    if (open_savepoints_ == 0) std::vector<Change>().swap(trail_);
}

// ---- garbage-collector support ---------------------------------------------------------

int DataclassRegistry::traverse(visitproc visit, void* arg) const {
    // Host references held by the entries and the trail are reported here; one added to ClassEntry
    // or Change needs a line too, or cycles through it cannot be collected. Py_VISIT skips null
    // pointers, so the unfilled slots of field_type_objs need no test, and it returns from the
    // function as soon as a visit gives a nonzero result.
    Py_VISIT(type_bindings_.ptr());
    Py_VISIT(enum_registry_obj_.ptr());
    for (const ClassEntry& e : classes_) {
        Py_VISIT(e.cls.ptr());
        for (const nb::object& d : e.defaults) Py_VISIT(d.ptr());
        for (const nb::object& t : e.field_type_objs) Py_VISIT(t.ptr());
    }
    for (const Change& c : trail_) Py_VISIT(c.field_type_obj.ptr());
    return generated_texts_.traverse(visit, arg);
}

void DataclassRegistry::clear_references() {
    // The enum registry object stays: its own clear breaks the cycles through it.
    classes_.clear();
    class_to_index_.clear();
    name_to_index_.clear();
    const_indices_.clear();
    world_indices_.clear();
    eq_results_.clear();
    order_results_.clear();
    constness_finalized_ = eq_finalized_ = order_finalized_ = false;
    trail_.clear();
    generated_texts_.clear_references();
    // A new empty dict and not a null object, because the namespace builders go on passing this
    // member to update().
    type_bindings_ = nb::dict();
}

// ---- host records of field types ---------------------------------------------------------------

nb::object DataclassRegistry::py_field_type(std::size_t i, std::size_t field) const {
    const ClassEntry& e = classes_.at(i);
    nb::object& obj = e.field_type_objs.at(field);
    // Built on first use and then kept, so repeated calls return the same host object until
    // finalize_constness or undo_to replaces the slot. Both indices are range-checked by at().
    if (!obj.is_valid()) obj = host::type_info_to_py(e.field_types[field]);
    return obj;
}

const DataclassRegistry& class_registry_of(nb::handle registry) {
    DataclassRegistry* reg = nullptr;
    // The false turns implicit conversions off, so only a real registry object passes. The null
    // test covers None, which nanobind casts to a null pointer. The returned reference points into
    // the host object, so the caller must keep `registry` alive while using it.
    if (!nb::try_cast(registry, reg, false) || !reg)
        host::raise_type_error(diag_text<Diag::not_a_class_registry>("dataclass_registry", host::py_repr(registry)));
    return *reg;
}

}  // namespace kx

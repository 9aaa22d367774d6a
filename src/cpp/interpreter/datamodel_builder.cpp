/*
 * Finds the dataclasses reachable from a set of root classes, and turns a filled class registry
 * into the core's DataModel object. The discovery walks field annotations breadth first, resolving
 * their names against a pool that grows as classes are found, and returns the classes sorted by
 * name. The hand-off reads enums, classes and fields out of the registry by index and replays them
 * as calls on the data model, whose definitions are finalized last. The two halves do not call
 * each other; both work on host objects, so a Python error can leave nearly any step as an
 * exception.
 */
#include "interpreter/datamodel_builder.hpp"
#include "interpreter/diagnostics.hpp"
#include "host/chained_errors.hpp"
#include "host/safe_repr.hpp"
#include "interpreter/error_helpers.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/type_utils.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx {

// ---- Reachable dataclass discovery -----------------------------------------------

namespace {

using host::module_attr;
using host::py_repr;
using host::py_str;

using host::is_dataclass_class;

std::string dunder_name(nb::handle cls) { return py_str(nb::getattr(cls, KX_NAME("__name__"))); }

nb::object optional_member(nb::handle tp) { return host::unwrap_optional(tp).first; }

// The class a field annotation leads to (Final, optional and list wrappers
// removed), or a null object.
nb::object annotation_candidate(nb::handle hint) {
    nb::object candidate = nb::borrow(hint);
    // Final is taken off once and only as the outermost wrapper. For
    // Final[list[list[Optional[P]]]] this leaves the nested list, and the loop below then peels
    // two levels and the optional to reach P.
    if (host::get_origin(candidate).is(module_attr("typing", "Final"))) {
        nb::tuple args = host::get_args(candidate);
        if (args.size() == 0) return nb::object();
        candidate = nb::borrow(args[0]);
    }
    candidate = optional_member(candidate);
    while (host::get_origin(candidate).is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        nb::tuple args = host::get_args(candidate);
        // A list form without an element type leads to no class; the null object tells the caller
        // to skip the field.
        if (args.size() == 0) return nb::object();
        candidate = optional_member(args[0]);
    }
    return candidate;
}

// Raises a TypeError with the NameError as both cause and context. The exception is built by hand
// because both links must be on the object before it is set as the current error. Each setter
// steals a reference, hence one inc_ref per call.
[[noreturn]] void raise_forward_reference(const std::string& class_name, nb::python_error& name_error) {
    std::string message = diag_text<Diag::unresolved_forward_reference>(class_name, py_str(name_error.value()));
    nb::object exc = nb::steal(PyObject_CallOneArg(PyExc_TypeError, nb::str(message.c_str()).ptr()));
    if (!exc.is_valid()) throw nb::python_error();
    PyException_SetCause(exc.ptr(), name_error.value().inc_ref().ptr());
    PyException_SetContext(exc.ptr(), name_error.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_TypeError, exc.ptr());
    throw nb::python_error();
}

}  // namespace

std::vector<nb::object> discover_dataclasses(const std::vector<nb::object>& roots,
                                             const std::vector<nb::object>& existing,
                                             nb::handle type_bindings) {
    std::deque<nb::object> queue;
    {
        // Roots given twice are queued once, compared by identity. The set covers the roots only;
        // repeats that come up during the walk are dropped when they are popped.
        std::unordered_set<PyObject*> queued;
        for (const nb::object& r : roots)
            if (queued.insert(r.ptr()).second) queue.push_back(r);
    }

    std::vector<nb::object> seen;
    std::unordered_set<PyObject*> seen_set;
    // Class names to classes, for resolving annotations. Later writers win while it is being
    // filled: the type bindings replace roots of the same name, and the existing classes replace
    // both.
    nb::dict pool;
    // A root without a name cannot be a dataclass; the walk refuses it below.
    for (const nb::object& c : queue)
        if (nb::object name = host::optional_attr(c, KX_NAME("__name__")); name.is_valid()) pool[name] = c;
    if (type_bindings.is_valid() && !type_bindings.is_none() && nb::len(type_bindings) > 0)
        pool.attr(KX_NAME("update"))(type_bindings);
    // Existing classes count as seen from the start: they are part of the result, but their own
    // fields are not walked, even when one of them is also a root.
    for (const nb::object& c : existing) {
        if (seen_set.insert(c.ptr()).second) seen.push_back(c);
        pool[nb::getattr(c, KX_NAME("__name__"))] = c;
    }

    nb::handle modules = host::module("sys").attr(KX_NAME("modules"));
    nb::handle get_type_hints = module_attr("typing", "get_type_hints");
    while (!queue.empty()) {
        nb::object cls = std::move(queue.front());
        queue.pop_front();
        // A class can wait in the queue more than once, since only popped classes are marked. If A
        // has two fields of type P, P is queued twice and the second copy ends here.
        if (seen_set.count(cls.ptr())) continue;
        // Only a root can fail this test, because candidates are checked before they are queued.
        if (!is_dataclass_class(cls))
            host::raise_type_error(diag_text<Diag::not_a_dataclass>(host::safe_repr(cls)));
        // Marked before its fields are read, so a class that refers to itself is not queued again.
        seen_set.insert(cls.ptr());
        seen.push_back(cls);

        nb::object module = modules[nb::getattr(cls, KX_NAME("__module__"))];
        // A fresh dict for each class keeps the pool's names out of the module's real namespace.
        // The pool is merged last and so wins over a module global of the same name.
        nb::dict ns;
        ns.update(nb::getattr(module, KX_NAME("__dict__")));
        ns.update(pool);
        nb::object hints;
        try {
            hints = get_type_hints(cls, nb::arg("globalns") = nb::none(), nb::arg("localns") = ns);
        } catch (nb::python_error& e) {
            // KeyboardInterrupt and SystemExit do not derive from Exception and pass through
            // unchanged.
            if (!e.matches(PyExc_Exception)) throw;
            // Both refusals are thrown inside this inner try so that one handler can attach the
            // class's definition note before they leave.
            try {
                if (e.matches(PyExc_NameError)) raise_forward_reference(dunder_name(cls), e);
                // Any other failure of the class's own annotations (an operator
                // applied to a string, a string that does not parse) is a refusal.
                host::raise_from(PyExc_ValueError,
                                 diag_text<Diag::class_hints_unresolvable>(dunder_name(cls), py_str(e.value())),
                                 e);
            } catch (nb::python_error& refusal) {
                attach_definition_note(refusal.value(), cls, host::class_qualname(cls));
                throw;
            }
        }
        for (nb::handle hint : nb::borrow<nb::dict>(hints).values()) {
            nb::object candidate = annotation_candidate(hint);
            if (!candidate.is_valid() || !is_dataclass_class(candidate) || seen_set.count(candidate.ptr())) continue;
            nb::object name = nb::getattr(candidate, KX_NAME("__name__"));
            // The first class to hold a name keeps it. A different class with the same name is
            // still queued and returned, but annotations given as strings resolve to the first.
            if (!pool.contains(name)) pool[name] = candidate;
            queue.push_back(candidate);
        }
    }

    std::vector<std::pair<std::string, nb::object>> keyed;
    keyed.reserve(seen.size());
    for (nb::object& c : seen) keyed.emplace_back(dunder_name(c), std::move(c));
    // Names need not be unique; the stable sort keeps classes that share one in the order they
    // were seen, existing classes first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<nb::object> result;
    result.reserve(keyed.size());
    for (auto& [name, c] : keyed) result.push_back(std::move(c));
    return result;
}

}  // namespace kx

// ---- Data model hand-off --------------------------------------------------------

namespace kx {

namespace {

// The backend's text for a field's type, read from the very record that is
// handed over: the array rank, else the class or enum name; empty for numbers.
// List depth is not part of it.
std::string field_instance_string(nb::handle record) {
    std::string runtime = host::py_str(host::get_item(record, "eo_runtime_type"));
    if (runtime != "Object" && runtime != "Enum") return std::string();
    std::string instance = host::py_str(host::get_item(record, "instance_type"));
    // An array of rank 2 gives "KX!NDArray_R2"; a record without a rank counts as rank 1.
    if (runtime == "Object" && instance == kNDArrayName) {
        nb::object rank = host::get_optional(record, "ndarray_rank");
        nb::object as_int = rank.is_valid() ? nb::int_(rank) : nb::int_(1);
        return "KX!NDArray_R" + host::py_str(as_int);
    }
    return instance;
}

}  // namespace

nb::object build_datamodel_from_registry(nb::handle registry_obj) {
    DataclassRegistry* registry_ptr = nullptr;
    // The pointer is tested as well because a pointer cast can succeed and still yield null.
    if (!nb::try_cast<DataclassRegistry*>(registry_obj, registry_ptr) || !registry_ptr)
        host::raise_type_error(diag_text<Diag::not_a_class_registry>("registry", host::py_repr(registry_obj)));
    DataclassRegistry& registry = *registry_ptr;
    nb::module_ core = nb::module_::import_("kestrix._core");
    std::size_t class_count = registry.class_count();
    nb::object dm = core.attr(KX_NAME("DataModel"))();

    const EnumRegistry& enums = registry.enum_registry();
    if (enums.size() > 0) {
        // Three parallel lists: position i is the same enum in each, so they must be filled
        // together.
        nb::list names, counts, classes;
        for (std::size_t i = 0; i < enums.size(); ++i) {
            names.append(nb::str(enums.name_at(i).c_str()));
            counts.append(enums.member_count_at(i));
            classes.append(enums.enum_at(i));
        }
        dm.attr(KX_NAME("add_enums"))(names, counts);
        dm.attr(KX_NAME("add_enum_objects"))(classes);
    }

    nb::module_ np_random = nb::module_::import_("numpy.random");
    const char* bit_generator = host::truthy(core.attr(KX_NAME("USE_PCG64_DXSM"))) ? "PCG64DXSM" : "PCG64";
    dm.attr(KX_NAME("add_generator_object"))(np_random.attr(KX_NAME("Generator")), np_random.attr(bit_generator));

    for (std::size_t i = 0; i < class_count; ++i) {
        const std::string name = host::py_str(registry.class_at(i).attr(KX_NAME("__name__")));
        bool world = registry.is_world_index(i);
        bool is_const = registry.is_class_const(name);
        bool frozen = registry.class_has_final_fields(name);
        bool is_bundle = registry.is_class_bundle(name);
        nb::str py_name(name.c_str());
        // add_field is given no class, so a class's fields have to be added before the next
        // add_class.
        dm.attr(KX_NAME("add_class"))(py_name, nb::arg("frozen") = frozen, nb::arg("world") = world,
                             nb::arg("is_const") = is_const, nb::arg("is_bundle") = is_bundle);
        const std::vector<std::string>& field_names = registry.field_names_at(i);
        for (std::size_t f = 0; f < field_names.size(); ++f) {
            nb::object record = registry.py_field_type(i, f);
            std::string instance = field_instance_string(record);
            dm.attr(KX_NAME("add_field"))(nb::str(field_names[f].c_str()), record, nb::str(instance.c_str()));
        }
        // Order and scaffold details are set only where the registry has them, through the index
        // the data model itself reports for the name.
        if (std::optional<OrderInfo> order = registry.order_info(name)) {
            nb::object index = dm.attr(KX_NAME("class_index"))(py_name);
            dm.attr(KX_NAME("set_class_order_info"))(index, order->category == "float" ? 2 : 1, order->count);
        }
        if (std::int64_t scaffold = registry.scaffold_count(name); scaffold != 0) {
            nb::object index = dm.attr(KX_NAME("class_index"))(py_name);
            dm.attr(KX_NAME("set_class_scaffold_count"))(index, scaffold);
        }
    }
    // Comes after every enum, class and field has been added.
    dm.attr(KX_NAME("finalize_definitions"))();
    return dm;
}

// Registers the classes in a new registry and returns either that registry, when frontend_only is
// truthy, or the data model built from it. Callers therefore get one of two unrelated object
// types.
nb::object build_datamodel_from_dataclasses(nb::handle classes, nb::handle frontend_only) {
    nb::object registry_obj = nb::type<DataclassRegistry>()();
    std::vector<nb::object> roots;
    for (nb::handle c : classes) roots.push_back(nb::borrow(c));
    nb::cast<DataclassRegistry&>(registry_obj).add_dataclasses(roots);
    // Tested only once the classes are registered.
    if (host::truthy(frontend_only)) return registry_obj;
    return build_datamodel_from_registry(registry_obj);
}

}  // namespace kx

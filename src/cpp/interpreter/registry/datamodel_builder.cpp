/*
 * Turns a filled class registry into a backend DataModel by calling that object's Python methods
 * in a fixed sequence. Enums go first, then numpy's generator types, then each class in registry
 * order, followed at once by its fields, order details and scaffold count; finalize_definitions
 * closes the sequence. The dataclass entry point fills a fresh registry and sends it through the
 * same builder, unless the caller wants the registry alone.
 */
#include "interpreter/registry/datamodel_builder.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/chained_errors.hpp"
#include "host/safe_repr.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "host/host.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx {

namespace {

// The backend's text for a field's type, read from the very record that is
// handed over: the array rank, else the class or enum name; empty for numbers.
// List depth is not part of it.
std::string field_instance_string(nb::handle record) {
    std::string runtime = host::py_str(host::get_item(record, "eo_runtime_type"));
    if (runtime != "Object" && runtime != "Enum") return std::string();
    std::string instance = host::py_str(host::get_item(record, "instance_type"));
    if (runtime == "Object" && instance == kNDArrayName) {
        nb::object rank = host::get_optional(record, "ndarray_rank");
        // A record without a rank counts as one-dimensional: no ndarray_rank gives
        // "KX!NDArray_R1", a rank of 3 gives "KX!NDArray_R3".
        nb::object as_int = rank.is_valid() ? nb::int_(rank) : nb::int_(1);
        return "KX!NDArray_R" + host::py_str(as_int);
    }
    return instance;
}

}  // namespace

nb::object build_datamodel_from_registry(nb::handle registry_obj) {
    DataclassRegistry* registry_ptr = nullptr;
    // A cast that succeeds with a null pointer is refused too, since the pointer is dereferenced
    // right below.
    if (!nb::try_cast<DataclassRegistry*>(registry_obj, registry_ptr) || !registry_ptr)
        host::raise_type_error(diag_text<Diag::not_a_class_registry>("registry", host::py_repr(registry_obj)));
    DataclassRegistry& registry = *registry_ptr;
    nb::module_ core = nb::module_::import_("kestrix._core");
    std::size_t class_count = registry.class_count();
    nb::object dm = core.attr(KX_NAME("DataModel"))();

    const EnumRegistry& enums = registry.enum_registry();
    if (enums.size() > 0) {
        // The three lists run in parallel: position i means the same enum in both calls, so they
        // must be filled in one loop.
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
        // The flags, order details and scaffold count are looked up by this name, while the world
        // flag and the fields go by the index i.
        const std::string name = host::py_str(registry.class_at(i).attr(KX_NAME("__name__")));
        bool world = registry.is_world_index(i);
        bool is_const = registry.is_class_const(name);
        bool frozen = registry.class_has_final_fields(name);
        bool is_bundle = registry.is_class_bundle(name);
        nb::str py_name(name.c_str());
        dm.attr(KX_NAME("add_class"))(py_name, nb::arg("frozen") = frozen, nb::arg("world") = world,
                             nb::arg("is_const") = is_const, nb::arg("is_bundle") = is_bundle);
        const std::vector<std::string>& field_names = registry.field_names_at(i);
        for (std::size_t f = 0; f < field_names.size(); ++f) {
            nb::object record = registry.py_field_type(i, f);
            // Derived from the same record object that is passed on, so the type and its text
            // cannot disagree.
            std::string instance = field_instance_string(record);
            dm.attr(KX_NAME("add_field"))(nb::str(field_names[f].c_str()), record, nb::str(instance.c_str()));
        }
        if (std::optional<OrderInfo> order = registry.order_info(name)) {
            nb::object index = dm.attr(KX_NAME("class_index"))(py_name);
            // The category is sent as a number: 2 for "float", 1 for whatever else the registry
            // recorded. A class without order details gets no call.
            dm.attr(KX_NAME("set_class_order_info"))(index, order->category == "float" ? 2 : 1, order->count);
        }
        // Zero is not sent, so the data model keeps its own initial value for such a class.
        if (std::int64_t scaffold = registry.scaffold_count(name); scaffold != 0) {
            nb::object index = dm.attr(KX_NAME("class_index"))(py_name);
            dm.attr(KX_NAME("set_class_scaffold_count"))(index, scaffold);
        }
    }
    dm.attr(KX_NAME("finalize_definitions"))();
    return dm;
}

nb::object build_datamodel_from_dataclasses(nb::handle classes, nb::handle frontend_only) {
    // Created as a Python object, not a C++ local, so that it can be returned to the caller as it
    // is.
    nb::object registry_obj = nb::type<DataclassRegistry>()();
    std::vector<nb::object> roots;
    // Each root gets its own reference, because an iterator may hold the only other one and let go
    // of it when it advances.
    for (nb::handle c : classes) roots.push_back(nb::borrow(c));
    nb::cast<DataclassRegistry&>(registry_obj).add_dataclasses(roots);
    // Tested only once the classes are registered.
    if (host::truthy(frontend_only)) return registry_obj;
    return build_datamodel_from_registry(registry_obj);
}

}  // namespace kx

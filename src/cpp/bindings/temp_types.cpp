// Binding of the context's live temp-type table.
#include "bindings/context_bindings.hpp"
#include "host/type_convert.hpp"

namespace kx::bind::context_bindings {

// Lets Python treat the temp-type table as a dict keyed by integer temps. Access to one key goes
// straight to the table, and iteration and keys follow its order(). Whole-table operations such as
// items, values, comparison, copy and repr work on what temp_records builds from it.
void bind_temp_types(nb::module_& m) {
    // The context's live temp-type table: reads give TempInfo dicts, writes convert.
    nb::class_<TempTypes>(m, "TempTypes")
        .def("__getitem__", [](TempTypes& t, std::int64_t k) { return temp_record(t, k); })
        .def("__setitem__",
             [](TempTypes& t, std::int64_t k, nb::handle v) {
                 // The table receives both the converted type and the caller's own object.
                 // Conversion runs before the call, so a record it refuses leaves the table as it
                 // was.
                 t.set_with_record(k, host::type_info_from_py(v), nb::borrow(v));
             })
        .def("__delitem__",
             [](TempTypes& t, std::int64_t k) {
                 // erase reports whether the key was there, which gives del the KeyError a dict
                 // would raise.
                 if (!t.erase(k)) host::raise_key_error(nb::int_(k));
             })
        .def("__contains__", [](const TempTypes& t, nb::handle k) {
            return PyLong_Check(k.ptr()) && t.contains(host::to_int64(k, "temp"));
        })
        .def("__len__", &TempTypes::size)
        .def("__iter__", [](const TempTypes& t) { return nb::iter(nb::cast(t.order())); })
        .def("keys", [](const TempTypes& t) { return nb::cast(t.order()); })
        .def("items", [](TempTypes& t) { return temp_records(t).attr("items")(); })
        .def("values", [](TempTypes& t) { return temp_records(t).attr("values")(); })
        .def("get",
             [](TempTypes& t, std::int64_t k, nb::object dflt) -> nb::object {
                 // Membership is asked first, so a missing temp yields the default without
                 // reaching temp_record.
                 return t.contains(k) ? temp_record(t, k) : dflt;
             },
             nb::arg("key"), nb::arg("default").none() = nb::none())
        .def("__eq__",
             [](TempTypes& t, nb::handle other) -> nb::object {
                 // A non-mapping is left to Python's reflected comparison.
                 if (!PyMapping_Check(other.ptr())) return nb::borrow(Py_NotImplemented);
                 return temp_records(t).attr("__eq__")(other);
             })
        .def("copy", [](TempTypes& t) { return temp_records(t); })
        .def("__repr__", [](TempTypes& t) { return host::py_repr(temp_records(t)); });
}

}  // namespace kx::bind::context_bindings

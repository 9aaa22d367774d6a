#include "interpreter/registry/constant_registry.hpp"
#include "host/interned_names.hpp"

#include <cmath>

namespace kx {

namespace {

nb::object item_at(const nb::list& pool, std::int64_t index) {
    // The host's sequence indexing: negative counts from the end, IndexError past it.
    PyObject* v = PySequence_GetItem(pool.ptr(), static_cast<Py_ssize_t>(index));
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// An index as the host's list takes it, with the host's errors.
nb::object item_at(const nb::list& pool, nb::handle index) {
    PyObject* v = PyObject_GetItem(pool.ptr(), index.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// 0.0 and -0.0 compare equal under the host's dict rules; a negative zero is
// keyed by a float that equals only itself, so the pool keeps both signs as
// distinct constants and no other value can share that key.
bool is_negative_zero(nb::handle value) {
    if (!PyFloat_Check(value.ptr())) return false;
    double d = PyFloat_AS_DOUBLE(value.ptr());
    return d == 0.0 && std::signbit(d);
}

}  // namespace

ConstantRegistry::ConstantRegistry()
    : kind_int_("int"), kind_float_("float"), kind_string_("string") {}

std::int64_t ConstantRegistry::intern(nb::handle kind, nb::handle key_value, nb::handle stored,
                                      nb::list& pool) {
    nb::object key = nb::make_tuple(kind, key_value);
    PyObject* found = PyDict_GetItemWithError(constant_to_index_.ptr(), key.ptr());
    if (found) return nb::cast<std::int64_t>(nb::handle(found));
    if (PyErr_Occurred()) throw nb::python_error();
    auto index = static_cast<std::int64_t>(nb::len(pool));
    pool.append(stored);
    constant_to_index_[key] = index;
    return index;
}

std::int64_t ConstantRegistry::register_int_object(nb::handle value) {
    return intern(kind_int_, value, value, int_constants_);
}

std::int64_t ConstantRegistry::register_float_object(nb::handle value) {
    if (is_negative_zero(value)) return intern(kind_float_, host::module_attr("kestrix.interpreter.constant_registry", "_NEGATIVE_ZERO_KEY"),
                      value, float_constants_);
    return intern(kind_float_, value, value, float_constants_);
}

std::int64_t ConstantRegistry::register_string_object(nb::handle value) {
    return intern(kind_string_, value, value, string_constants_);
}

std::int64_t ConstantRegistry::register_int(std::int64_t value) {
    return register_int_object(nb::int_(value));
}

std::int64_t ConstantRegistry::register_float(double value) {
    return register_float_object(nb::float_(value));
}

std::int64_t ConstantRegistry::register_string(std::string_view value) {
    return register_string_object(nb::str(value.data(), value.size()));
}

nb::object ConstantRegistry::get_int(std::int64_t index) const { return item_at(int_constants_, index); }
nb::object ConstantRegistry::get_float(std::int64_t index) const { return item_at(float_constants_, index); }
nb::object ConstantRegistry::get_string(std::int64_t index) const { return item_at(string_constants_, index); }

nb::object ConstantRegistry::get_int_object(nb::handle index) const { return item_at(int_constants_, index); }
nb::object ConstantRegistry::get_float_object(nb::handle index) const { return item_at(float_constants_, index); }
nb::object ConstantRegistry::get_string_object(nb::handle index) const {
    return item_at(string_constants_, index);
}

std::string ConstantRegistry::string_at(std::int64_t index) const {
    return host::py_str(item_at(string_constants_, index));
}

std::int64_t ConstantRegistry::int_count() const { return static_cast<std::int64_t>(nb::len(int_constants_)); }
std::int64_t ConstantRegistry::float_count() const {
    return static_cast<std::int64_t>(nb::len(float_constants_));
}
std::int64_t ConstantRegistry::string_count() const {
    return static_cast<std::int64_t>(nb::len(string_constants_));
}

void ConstantRegistry::transfer_to_compiled_module(nb::handle compiled_module) const {
    nb::object set_constants = compiled_module.attr(KX_NAME("set_constants"));
    set_constants(int_constants_, float_constants_, string_constants_);
}

}  // namespace kx

/*
 * Interns int, float and string constants into three host lists, so that constants equal under the
 * host's dict rules share an index within their pool, with the two float zeros kept apart. A value
 * with an exact C++ key is looked up in that pool's C++ index; one without goes through a host
 * dict, which is built on first need from order_, the log of appended entries. New values from
 * both routes go through append, so the lists, the log and a filled dict grow together. mark
 * records their sizes, and undo_to cuts them back when registrations are to be dropped.
 */
#include "interpreter/registry/constant_registry.hpp"
#include "host/interned_names.hpp"

#include <bit>
#include <cmath>

namespace kx {

namespace {

nb::object item_at(const nb::list& pool, std::int64_t index) {
    // The host's sequence indexing: negative counts from the end, IndexError past it.
    PyObject* v = PySequence_GetItem(pool.ptr(), static_cast<Py_ssize_t>(index));
    if (!v) throw nb::python_error();
    // PySequence_GetItem returns a new reference, so steal takes it over without adding a second
    // one.
    return nb::steal(v);
}

// An index as the host's list takes it, with the host's errors.
nb::object item_at(const nb::list& pool, nb::handle index) {
    // The index stays a host object here, so one with __index__ works and an unsuitable one raises
    // the host's TypeError.
    PyObject* v = PyObject_GetItem(pool.ptr(), index.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// The value of an int (or bool) that fits 64 bits, or none.
std::optional<std::int64_t> int64_of(PyObject* v) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    // Overflow is reported through the flag with a result of -1 and no exception, and -1 is also a
    // valid value, so both the flag and the error state are consulted. An error is cleared because
    // having no 64-bit value is an answer here, not a failure.
    if (overflow != 0 || (n == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
}

// 0.0 and -0.0 compare equal under the host's dict rules; a negative zero is
// keyed by a float that equals only itself, so the pool keeps both signs as
// distinct constants and no other value can share that key.
bool is_negative_zero(nb::handle value) {
    if (!PyFloat_Check(value.ptr())) return false;
    double d = PyFloat_AS_DOUBLE(value.ptr());
    // The comparison holds for both zeros, so only the sign bit tells them apart.
    return d == 0.0 && std::signbit(d);
}

}  // namespace

ConstantRegistry::ConstantRegistry()
    : kind_int_("int"), kind_float_("float"), kind_string_("string") {}

nb::list& ConstantRegistry::pool_list(Pool pool) {
    return pool == IntPool ? int_constants_ : pool == FloatPool ? float_constants_ : string_constants_;
}

const nb::list& ConstantRegistry::pool_list(Pool pool) const {
    return pool == IntPool ? int_constants_ : pool == FloatPool ? float_constants_ : string_constants_;
}

// Gives equal values the same key, so 1, 1.0 and True meet in one entry. Only exact types get a
// key, because a subclass may define its own equality and hash; such values are left to the host
// dict.
std::optional<std::int64_t> ConstantRegistry::int_key(nb::handle value) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v) || PyBool_Check(v)) return int64_of(v);
    if (PyFloat_CheckExact(v)) {
        // An integral float equals the int of its value.
        const double d = PyFloat_AS_DOUBLE(v);
        // The upper bound is exclusive because 2^63 is a valid double but one more than the
        // largest int64, and casting it would be undefined. Infinities and NaN are out before the
        // cast as well.
        if (std::isfinite(d) && std::floor(d) == d && d >= -0x1p63 && d < 0x1p63) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ConstantRegistry::float_key(nb::handle value) {
    PyObject* v = value.ptr();
    if (PyFloat_CheckExact(v)) {
        // A NaN equals only itself; 0.0 and -0.0 differ by their bits, as their host keys differ.
        const double d = PyFloat_AS_DOUBLE(v);
        if (std::isnan(d)) return std::nullopt;
        return std::bit_cast<std::uint64_t>(d);
    }
    if (PyLong_CheckExact(v) || PyBool_Check(v)) {
        // An int equals the float of its value when a double holds it exactly.
        constexpr std::int64_t kExact = std::int64_t{1} << 53;
        const std::optional<std::int64_t> n = int64_of(v);
        // Beyond 2^53 neighbouring ints can round to the same double: 2^53 + 1 would take the key
        // of 2^53 and share its entry. Such ints get no key and are compared by the host.
        if (!n || *n < -kExact || *n > kExact) return std::nullopt;
        return std::bit_cast<std::uint64_t>(static_cast<double>(*n));
    }
    return std::nullopt;
}

std::optional<std::string_view> ConstantRegistry::string_key(nb::handle value) {
    if (!PyUnicode_CheckExact(value.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    // The text belongs to the str object, so the view is good only while that object lives.
    // intern_keyed converts it to the map's own key type before storing it.
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {  // a lone surrogate
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(text, static_cast<std::size_t>(size));
}

// The kind name keeps the pools apart in their one shared dict: int 1 and float 1.0 are equal to
// the host, but ("int", 1) and ("float", 1.0) are not.
nb::object ConstantRegistry::host_key(Pool pool, nb::handle value) const {
    const nb::str& kind = pool == IntPool ? kind_int_ : pool == FloatPool ? kind_float_ : kind_string_;
    if (pool == FloatPool && is_negative_zero(value))
        return nb::make_tuple(kind, host::module_attr("kestrix.interpreter.constant_registry", "_NEGATIVE_ZERO_KEY"));
    return nb::make_tuple(kind, value);
}

// Replays order_ into the dict. Until something needs host equality or reads the dict,
// registration does without it, and append skips it too.
void ConstantRegistry::fill_host_map() const {
    if (host_map_filled_) return;
    try {
        for (const auto& [pool, index] : order_) {
            nb::object key = host_key(pool, item_at(pool_list(pool), index));
            nb::object value = nb::int_(index);
            if (PyDict_SetItem(constant_to_index_.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
        }
    } catch (...) {
        // A partly filled dict would make the next attempt start from leftovers, so it is emptied
        // and the flag stays false.
        PyDict_Clear(constant_to_index_.ptr());
        throw;
    }
    host_map_filled_ = true;
}

const nb::dict& ConstantRegistry::constant_to_index() const {
    fill_host_map();
    return constant_to_index_;
}

std::optional<std::int64_t> ConstantRegistry::host_lookup(Pool pool, nb::handle value) const {
    fill_host_map();
    nb::object key = host_key(pool, value);
    PyObject* found = PyDict_GetItemWithError(constant_to_index_.ptr(), key.ptr());
    if (found) return nb::cast<std::int64_t>(nb::handle(found));
    // A null result means either not found or a failed hash or comparison; only the error state
    // tells which.
    if (PyErr_Occurred()) throw nb::python_error();
    return std::nullopt;
}

std::int64_t ConstantRegistry::append(Pool pool, nb::handle value) {
    nb::list& list = pool_list(pool);
    const auto index = static_cast<std::int64_t>(nb::len(list));
    // Built before the list changes, so a failure to make the key leaves the pool and the log as
    // they were.
    nb::object key = host_map_filled_ ? host_key(pool, value) : nb::object();
    list.append(value);
    order_.emplace_back(pool, index);
    if (key.is_valid()) constant_to_index_[key] = index;
    return index;
}

// A hit in the index returns without making a host object; make runs only on a miss. The entry's
// index is then either that of an equal value found by the host or a new one at the end of the
// pool.
template <class Map, class Key, class Make>
std::int64_t ConstantRegistry::intern_keyed(Pool pool, Map& index, const Key& key, const Make& make) {
    if (auto it = index.find(key); it != index.end()) return it->second;
    nb::object value = make();
    std::optional<std::int64_t> found;
    // An entry without a C++ key may equal this value.
    if (without_key_[pool] != 0) found = host_lookup(pool, value);
    const std::int64_t at = found ? *found : append(pool, value);
    // Also stores a key whose value was found through the host, so the next request for it ends at
    // the index.
    index.emplace(typename Map::key_type(key), at);
    return at;
}

// For values the C++ index can't represent. The lookup comes first because an equal value may be
// present already, and the count rises only for a new entry, which makes later keyed misses ask
// the host too.
std::int64_t ConstantRegistry::intern_unkeyed(Pool pool, nb::handle value) {
    if (std::optional<std::int64_t> found = host_lookup(pool, value)) return *found;
    const std::int64_t at = append(pool, value);
    ++without_key_[pool];
    return at;
}

// The first object registered is the one kept: True in an empty pool is stored at 0 under key 1,
// so a later register_int(1) returns 0 and get_int(0) gives True.
std::int64_t ConstantRegistry::register_int_object(nb::handle value) {
    if (std::optional<std::int64_t> key = int_key(value))
        return intern_keyed(IntPool, int_index_, *key, [&] { return nb::borrow(value); });
    return intern_unkeyed(IntPool, value);
}

std::int64_t ConstantRegistry::register_float_object(nb::handle value) {
    if (std::optional<std::uint64_t> key = float_key(value))
        return intern_keyed(FloatPool, float_index_, *key, [&] { return nb::borrow(value); });
    return intern_unkeyed(FloatPool, value);
}

std::int64_t ConstantRegistry::register_string_object(nb::handle value) {
    if (std::optional<std::string_view> key = string_key(value))
        return intern_keyed(StringPool, string_index_, *key, [&] { return nb::borrow(value); });
    return intern_unkeyed(StringPool, value);
}

std::int64_t ConstantRegistry::register_int(std::int64_t value) {
    return intern_keyed(IntPool, int_index_, value, [&] { return nb::int_(value); });
}

std::int64_t ConstantRegistry::register_float(double value) {
    // A NaN equals no other value, and a fresh float object is made here, so each such call adds
    // an entry.
    if (std::isnan(value)) return intern_unkeyed(FloatPool, nb::float_(value));
    return intern_keyed(FloatPool, float_index_, std::bit_cast<std::uint64_t>(value),
                        [&] { return nb::float_(value); });
}

std::int64_t ConstantRegistry::register_string(std::string_view value) {
    return intern_keyed(StringPool, string_index_, value,
                        [&] { return nb::str(value.data(), value.size()); });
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

// The counts of unkeyed entries are saved with the sizes, since undo_to can't recompute them from
// the lists.
ConstantRegistry::Savepoint ConstantRegistry::mark() const {
    Savepoint savepoint;
    savepoint.entries = order_.size();
    for (Pool pool : {IntPool, FloatPool, StringPool}) {
        savepoint.pool_sizes[pool] = static_cast<std::size_t>(PyList_GET_SIZE(pool_list(pool).ptr()));
        savepoint.without_key[pool] = without_key_[pool];
    }
    return savepoint;
}

// Walks the dropped entries while their values are still in the lists, because the dict and index
// keys are derived from those values; the lists and the log are cut only afterwards. Nothing may
// escape a noexcept function, so host errors are cleared on the way.
void ConstantRegistry::undo_to(const Savepoint& savepoint) noexcept {
    if (order_.size() <= savepoint.entries) return;
    // Entries are keyed in the C++ index by the key of the value stored, so
    // the value at the entry finds its key again.
    auto forget = [](auto& index, const auto& key, std::int64_t at) {
        // Erases only a key that points at the entry being dropped, so a key leading to an older
        // entry stays.
        if (auto it = index.find(key); it != index.end() && it->second == at) index.erase(it);
    };
    bool host_map_kept = host_map_filled_;
    // Runs from the newest entry back: with five entries and a savepoint at three, k takes 4 and
    // then 3.
    for (std::size_t k = order_.size(); k-- > savepoint.entries;) {
        const auto [pool, at] = order_[k];
        nb::handle value = PyList_GET_ITEM(pool_list(pool).ptr(), static_cast<Py_ssize_t>(at));
        if (host_map_kept) {
            try {
                nb::object key = host_key(pool, value);
                if (PyDict_DelItem(constant_to_index_.ptr(), key.ptr()) < 0) PyErr_Clear();
            } catch (...) {
                // Without its key an entry can't be removed singly, so the dict is given up as a
                // whole below.
                host_map_kept = false;
            }
        }
        if (pool == IntPool) {
            if (auto key = int_key(value)) forget(int_index_, *key, at);
        } else if (pool == FloatPool) {
            if (auto key = float_key(value)) forget(float_index_, *key, at);
        } else if (auto key = string_key(value)) {
            forget(string_index_, *key, at);
        }
    }
    if (host_map_filled_ && !host_map_kept) {
        // Made again from the pools when it is next read.
        PyErr_Clear();
        PyDict_Clear(constant_to_index_.ptr());
        host_map_filled_ = false;
    }
    for (Pool pool : {IntPool, FloatPool, StringPool}) {
        // A null replacement deletes the slice, and the huge end is clipped to the list's length,
        // so everything from the saved size on goes.
        if (PyList_SetSlice(pool_list(pool).ptr(), static_cast<Py_ssize_t>(savepoint.pool_sizes[pool]),
                            PY_SSIZE_T_MAX, nullptr) < 0)
            PyErr_Clear();
        without_key_[pool] = savepoint.without_key[pool];
    }
    order_.resize(savepoint.entries);
}

void ConstantRegistry::transfer_to_compiled_module(nb::handle compiled_module) const {
    nb::object set_constants = compiled_module.attr(KX_NAME("set_constants"));
    // The lists themselves are passed, not copies, in the order ints, floats, strings; constants
    // keep the indices that registration returned.
    set_constants(int_constants_, float_constants_, string_constants_);
}

}  // namespace kx

// The program-wide constant pools (ints, floats, strings). Instructions carry
// indices into these pools; the backend receives the three lists themselves.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

class ConstantRegistry {
public:
    ConstantRegistry();

    // Index of the constant in its pool; a new constant is appended first.
    std::int64_t register_int(std::int64_t value);
    std::int64_t register_float(double value);
    std::int64_t register_string(std::string_view value);

    // Host-side registration: the value object is stored unchanged when new.
    std::int64_t register_int_object(nb::handle value);
    std::int64_t register_float_object(nb::handle value);
    std::int64_t register_string_object(nb::handle value);

    // Pool entries by index (a negative index counts from the end; past the
    // end raises the host's IndexError).
    nb::object get_int(std::int64_t index) const;
    nb::object get_float(std::int64_t index) const;
    nb::object get_string(std::int64_t index) const;
    // The same for an index given by the host, indexing as its list does.
    nb::object get_int_object(nb::handle index) const;
    nb::object get_float_object(nb::handle index) const;
    nb::object get_string_object(nb::handle index) const;
    // The text of a string-pool entry, for readers inside the core.
    std::string string_at(std::int64_t index) const;

    std::int64_t int_count() const;
    std::int64_t float_count() const;
    std::int64_t string_count() const;

    // Hands the three pool lists (the registry's own objects) to the
    // backend's compiled module through its set_constants.
    void transfer_to_compiled_module(nb::handle compiled_module) const;

    // The registry's own objects, created once and kept for its lifetime.
    const nb::list& int_constants() const { return int_constants_; }
    const nb::list& float_constants() const { return float_constants_; }
    const nb::list& string_constants() const { return string_constants_; }
    const nb::dict& constant_to_index() const { return constant_to_index_; }

private:
    std::int64_t intern(nb::handle kind, nb::handle key_value, nb::handle stored, nb::list& pool);

    nb::list int_constants_;
    nb::list float_constants_;
    nb::list string_constants_;
    nb::dict constant_to_index_;
    nb::str kind_int_;
    nb::str kind_float_;
    nb::str kind_string_;
};

}  // namespace kx

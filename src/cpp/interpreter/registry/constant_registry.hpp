// The program-wide constant pools (ints, floats, strings). Instructions carry
// indices into these pools; the backend receives the three lists themselves.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <functional>
#include <vector>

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
    // The map from (kind, value) to index is filled when it is first read and
    // kept up to date from then on.
    const nb::list& int_constants() const { return int_constants_; }
    const nb::list& float_constants() const { return float_constants_; }
    const nb::list& string_constants() const { return string_constants_; }
    const nb::dict& constant_to_index() const;

    // A request's savepoint: the pools only grow, so it is their sizes.
    struct Savepoint {
        std::size_t entries = 0;  // of order_
        std::size_t pool_sizes[3] = {0, 0, 0};
        std::size_t without_key[3] = {0, 0, 0};
    };
    Savepoint mark() const;
    // Forgets every constant registered since `savepoint`, newest first; the
    // pool lists are truncated in place, so whoever holds them sees the pools
    // as they were. Runs no host code beyond freeing what it drops.
    void undo_to(const Savepoint& savepoint) noexcept;

private:
    enum Pool : std::uint8_t { IntPool, FloatPool, StringPool };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // The pools are indexed by C++ keys: an int or bool of 64 bits (or an
    // integral float) in the int pool, a float other than NaN (or an int a
    // double holds exactly) by its bits in the float pool, a str by its text
    // in the string pool. Two such values are equal as keys of the host map
    // exactly when their C++ keys are. Any other value (a big int, a NaN, an
    // object of another type) is found through the host map.
    static std::optional<std::int64_t> int_key(nb::handle value);
    static std::optional<std::uint64_t> float_key(nb::handle value);
    static std::optional<std::string_view> string_key(nb::handle value);

    // The index of the value whose C++ key is `key`; `make()` gives the value
    // to append when the pool holds no equal one.
    template <class Map, class Key, class Make>
    std::int64_t intern_keyed(Pool pool, Map& index, const Key& key, const Make& make);
    // The index of a value without a C++ key, appended when new.
    std::int64_t intern_unkeyed(Pool pool, nb::handle value);
    std::int64_t append(Pool pool, nb::handle value);
    nb::object host_key(Pool pool, nb::handle value) const;
    std::optional<std::int64_t> host_lookup(Pool pool, nb::handle value) const;
    void fill_host_map() const;
    nb::list& pool_list(Pool pool);
    const nb::list& pool_list(Pool pool) const;

    nb::list int_constants_;
    nb::list float_constants_;
    nb::list string_constants_;
    std::unordered_map<std::int64_t, std::int64_t> int_index_;
    std::unordered_map<std::uint64_t, std::int64_t> float_index_;
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> string_index_;
    // Entries without a C++ key, per pool: while a pool has none, a value
    // missing from its C++ index is new.
    std::size_t without_key_[3] = {0, 0, 0};
    // (pool, index) of every entry in registration order: the host map's order.
    std::vector<std::pair<Pool, std::int64_t>> order_;
    mutable nb::dict constant_to_index_;
    mutable bool host_map_filled_ = false;
    nb::str kind_int_;
    nb::str kind_float_;
    nb::str kind_string_;
};

}  // namespace kx

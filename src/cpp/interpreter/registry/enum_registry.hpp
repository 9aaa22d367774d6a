// The registry of the user's enum classes: each enum is checked against the
// language's rules once, then kept with its qualified name and member count in
// registration order. Enums are keyed by class identity; no two registered
// enums share a __name__, so the name is also a unique key.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx {

namespace nb = nanobind;

// The enum rules (name, direct Enum base, members with values exactly 1..N);
// raises ValueError with the text of the first rule broken.
void validate_enum(nb::handle enum_class);

class EnumRegistry {
public:
    EnumRegistry() = default;
    EnumRegistry(const EnumRegistry&) = delete;
    EnumRegistry& operator=(const EnumRegistry&) = delete;

    // Records `enum_class` (nothing happens when it is registered already).
    // Without a qualified name the class's __name__ is recorded. Raises
    // ValueError for a rule broken or a __name__ taken by another enum.
    void register_enum(nb::handle enum_class, std::optional<std::string> qualified_name = std::nullopt);

    bool is_registered(nb::handle enum_class) const;
    std::optional<std::string> get_qualified_name(nb::handle enum_class) const;
    std::optional<std::int64_t> get_member_count(nb::handle enum_class) const;

    // Registered enums in registration order.
    std::size_t size() const { return entries_.size(); }
    nb::handle enum_at(std::size_t i) const { return entries_.at(i).cls; }
    const std::string& name_at(std::size_t i) const { return entries_.at(i).name; }
    std::int64_t member_count_at(std::size_t i) const { return entries_.at(i).member_count; }
    std::optional<std::size_t> index_of(nb::handle enum_class) const;
    // The registered enum whose __name__ is `name` (the instance_type of an Enum
    // TypeInfo); a null handle when there is none.
    nb::handle find_by_name(std::string_view name) const;

    // Forget every enum registered after the first `n` (undo of a refused class).
    void truncate(std::size_t n);

    // Garbage-collector support: visit / drop every Python object held.
    int traverse(visitproc visit, void* arg) const;
    void clear_references() { truncate(0); }

private:
    struct Entry {
        nb::object cls;
        std::string name;
        std::string qualified_name;
        std::int64_t member_count = 0;
    };
    std::vector<Entry> entries_;
    std::unordered_map<PyObject*, std::size_t> index_;
};

}  // namespace kx

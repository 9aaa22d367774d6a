// Maps keyed by names, looked up by std::string_view without building a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// Names to dense indices, where the caller keeps the names themselves in index
// order. An open-addressing table of (hash, index) slots: a look-up reads the
// slot array and the one name its hash matches, instead of walking a chain of
// separately allocated nodes, which is what a table of many thousand names
// costs most.
class NameIndex {
public:
    std::optional<std::int64_t> find(std::string_view name, const std::vector<std::string>& names) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t hash = NameHash{}(name);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.index < 0) return std::nullopt;
            if (s.hash == hash && names[static_cast<std::size_t>(s.index)] == name) return s.index;
        }
    }

    // Records names[index] under `index`; the caller has checked that the name is new.
    void insert(std::int64_t index, const std::vector<std::string>& names) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place(NameHash{}(names[static_cast<std::size_t>(index)]), index);
        ++used_;
    }

    // Forgets names[index], which the table holds. Later entries of its probe
    // run move back into the gap, so that every look-up still ends at an empty slot.
    void erase(std::int64_t index, const std::vector<std::string>& names) noexcept {
        if (slots_.empty()) return;
        const std::size_t mask = slots_.size() - 1;
        std::size_t gap = NameHash{}(names[static_cast<std::size_t>(index)]) & mask;
        while (slots_[gap].index != index) {
            if (slots_[gap].index < 0) return;
            gap = (gap + 1) & mask;
        }
        for (std::size_t next = (gap + 1) & mask; slots_[next].index >= 0; next = (next + 1) & mask) {
            // An entry stays where it is when its home slot lies after the gap,
            // up to where it stands (cyclically).
            const std::size_t home = slots_[next].hash & mask;
            const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
            if (stays) continue;
            slots_[gap] = slots_[next];
            gap = next;
        }
        slots_[gap] = Slot{};
        --used_;
    }

    void clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::int64_t index = -1;  // -1: empty
    };

    void place(std::uint64_t hash, std::int64_t index) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].index >= 0) i = (i + 1) & mask;
        slots_[i] = Slot{hash, index};
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        for (const Slot& s : old)
            if (s.index >= 0) place(s.hash, s.index);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace kx

#include "interpreter/registry/generated_texts.hpp"

#include <utility>

namespace kx {

void GeneratedTexts::keep(nb::handle function, nb::handle text) {
    entries_.push_back(Entry{nb::borrow(function), nb::borrow(text)});
}

nb::object GeneratedTexts::text_of(nb::handle function) const {
    // The newest first: a function is looked up while its run registers it.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
        if (entry->function.ptr() == function.ptr()) return entry->text;
    return nb::object();
}

void GeneratedTexts::forget(nb::handle function) noexcept {
    for (auto entry = entries_.end(); entry != entries_.begin();) {
        --entry;
        if (entry->function.ptr() == function.ptr()) {
            // Out of the table before it is freed: freeing it may run code
            // (a weak reference's callback) that looks the table up.
            Entry dropped = std::move(*entry);
            entries_.erase(entry);
            return;
        }
    }
}

void GeneratedTexts::truncate(std::size_t n) noexcept {
    while (entries_.size() > n) {
        Entry dropped = std::move(entries_.back());
        entries_.pop_back();
    }
}

int GeneratedTexts::traverse(visitproc visit, void* arg) const {
    for (const Entry& entry : entries_) {
        Py_VISIT(entry.function.ptr());
        Py_VISIT(entry.text.ptr());
    }
    return 0;
}

}  // namespace kx

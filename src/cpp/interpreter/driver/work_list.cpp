/*
 * Keeps two growing lists, names queued and names compiled, with an index over the compiled ones
 * so that next skips what is already compiled; a savepoint records only sizes and the head, and
 * undoing cuts both lists back to them.
 */
#include "interpreter/driver/work_list.hpp"

namespace kx {

std::optional<std::string> WorkList::next() {
    while (head_ < queue_.size()) {
        const std::string& name = queue_[head_++];
        if (!is_compiled(name)) return name;
    }
    return std::nullopt;
}

void WorkList::add_compiled(std::string name) {
    if (is_compiled(name)) return;
    compiled_.push_back(std::move(name));
    compiled_index_.insert(static_cast<std::int64_t>(compiled_.size() - 1), compiled_);
}

std::vector<std::string> WorkList::compiled_since(std::size_t count) const {
    if (count >= compiled_.size()) return {};
    return {compiled_.begin() + static_cast<std::ptrdiff_t>(count), compiled_.end()};
}

void WorkList::undo_to(const Savepoint& savepoint) noexcept {
    // Erases from the index before the resize, because erase is handed compiled_ and the names
    // must still be there.
    for (std::size_t i = compiled_.size(); i-- > savepoint.compiled;)
        compiled_index_.erase(static_cast<std::int64_t>(i), compiled_);
    if (compiled_.size() > savepoint.compiled) compiled_.resize(savepoint.compiled);
    if (queue_.size() > savepoint.queued) queue_.resize(savepoint.queued);
    head_ = savepoint.head;
}

void WorkList::release() noexcept {
    if (head_ < queue_.size()) return;
    queue_.clear();
    head_ = 0;
}

}  // namespace kx

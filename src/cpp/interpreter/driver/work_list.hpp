// What the driver keeps of a program between its requests: the queue of
// registered functions still to compile, in registration order, and the
// functions compiled, in the order they were compiled.
#pragma once

#include "interpreter/registry/name_map.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class WorkList {
public:
    // Queues a registered function for compilation.
    void push(std::string name) { queue_.push_back(std::move(name)); }
    // Takes the next queued function that is not compiled yet; none when the queue is done.
    std::optional<std::string> next();
    // The functions queued and not taken yet, in queue order.
    std::vector<std::string> queued() const { return {queue_.begin() + static_cast<std::ptrdiff_t>(head_), queue_.end()}; }

    void add_compiled(std::string name);
    bool is_compiled(std::string_view name) const { return compiled_index_.find(name, compiled_).has_value(); }
    std::size_t compiled_count() const { return compiled_.size(); }
    // The functions compiled after the first `count`, in the order they were compiled.
    std::vector<std::string> compiled_since(std::size_t count) const;

    // A request's savepoint: the queue and the compiled functions only grow
    // while a request runs.
    struct Savepoint {
        std::size_t queued = 0;
        std::size_t head = 0;
        std::size_t compiled = 0;
    };
    Savepoint mark() const { return Savepoint{queue_.size(), head_, compiled_.size()}; }
    void undo_to(const Savepoint& savepoint) noexcept;
    // Keeps what the request did; a queue that is done is emptied.
    void release() noexcept;

private:
    std::vector<std::string> queue_;
    std::size_t head_ = 0;  // queue_[head_:] is still to be taken
    std::vector<std::string> compiled_;
    NameIndex compiled_index_;
};

}  // namespace kx

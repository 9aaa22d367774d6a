// The file name that the layout of a compile error shows beside the function's
// name (format_error_with_context): a text given, none, or the place of a
// function compiled without a file name, read only when a message shows it.
#pragma once

#include "host/object_ref.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kx {

class ShownFile {
public:
    ShownFile() = default;
    ShownFile(std::string text) : state_(std::make_shared<State>(State{std::move(text), {}})) {}  // NOLINT: implicit on purpose
    ShownFile(const char* text) : ShownFile(std::string(text)) {}                                 // NOLINT: implicit on purpose
    ShownFile(std::optional<std::string> text) {                                                  // NOLINT: implicit on purpose
        if (text) state_ = std::make_shared<State>(State{std::move(text), {}});
    }

    // The place of the function `func` compiled without a file name: where
    // its code names no file (text made into code by exec), its module's name
    // (fileless_function_place), else "<unknown>". Read when a message first
    // shows it: reading the name of a module that is no str runs its str(),
    // which a function that compiles never needs.
    static ShownFile place_of_function(ObjectHandle func);

    // The text shown (none: no file is shown). A place is read on first use;
    // what reading it raises leaves as it is, and it is read again the next
    // time.
    const std::optional<std::string>& text() const;

    // A text given (not a place read on use) that is absent or empty.
    bool is_empty_text() const { return !state_ || (!state_->func && (!state_->text || state_->text->empty())); }

private:
    struct State {
        std::optional<std::string> text;  // for a place, set once it is read
        ObjectRef func;                   // the function of a place, else null
    };
    // Shared by the copies, which are made for each call and each error place
    // of a compile: a copy holds no text of its own, and a place is read once.
    std::shared_ptr<State> state_;
};

}  // namespace kx

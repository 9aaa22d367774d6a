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
    ShownFile(std::string text) : text_(std::move(text)) {}                  // NOLINT: implicit on purpose
    ShownFile(const char* text) : text_(std::string(text)) {}                // NOLINT: implicit on purpose
    ShownFile(std::optional<std::string> text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose

    // The place of the function `func` compiled without a file name: where
    // its code names no file (text made into code by exec), its module's name
    // (fileless_function_place), else "<unknown>". Read when a message first
    // shows it: reading the name of a module that is no str runs its str(),
    // which a function that compiles never needs.
    static ShownFile place_of_function(ObjectHandle func);

    // The text shown (none: no file is shown). A place read on first use; what
    // reading it raises leaves as it is, and it is read again the next time.
    const std::optional<std::string>& text() const;

    // A text given (not a place read on use) that is absent or empty.
    bool is_empty_text() const { return !place_ && (!text_ || text_->empty()); }

private:
    struct Place {
        ObjectRef func;
        bool read = false;
        std::optional<std::string> text;
    };
    std::optional<std::string> text_;
    // Shared by the copies, so that the place is read once.
    std::shared_ptr<Place> place_;
};

}  // namespace kx

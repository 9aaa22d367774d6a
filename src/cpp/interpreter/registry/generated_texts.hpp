// The texts of a program's generated functions: for each function object that
// the program made from text of its own (a generated equality or hash
// function), the text it was made from. The intake reads such a function from
// here; the host's line cache also holds the text, filed under the function's
// name for tracebacks, but any program of the process may replace that entry.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <vector>

namespace kx {

namespace nb = nanobind;

class GeneratedTexts {
public:
    GeneratedTexts() = default;
    GeneratedTexts(const GeneratedTexts&) = delete;
    GeneratedTexts& operator=(const GeneratedTexts&) = delete;

    // Keeps `text` as the text the function object `function` was made from.
    void keep(nb::handle function, nb::handle text);
    // The text kept for `function`, or a null object.
    nb::object text_of(nb::handle function) const;
    // Forgets the text of `function` (a function made and then dropped
    // again). Runs no host code beyond freeing what it drops.
    void forget(nb::handle function) noexcept;

    // How many texts are kept: a savepoint. Texts are kept in order, and one
    // is forgotten only by the run of generated functions that kept it, so
    // those kept since a savepoint are the last ones.
    std::size_t size() const { return entries_.size(); }
    // Forgets every text kept after the first `n`.
    void truncate(std::size_t n) noexcept;

    // Garbage-collector support: the functions reach their modules.
    int traverse(visitproc visit, void* arg) const;
    void clear_references() noexcept { truncate(0); }

private:
    struct Entry {
        nb::object function;
        nb::object text;
    };
    std::vector<Entry> entries_;
};

}  // namespace kx

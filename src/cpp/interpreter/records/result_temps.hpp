// The result temps of one compiled expression. Almost every expression yields
// one temp (a few yield none or two), so up to two are held inline and only a
// longer list goes to the heap. Converts to and from std::vector where an
// interface still takes one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kx {

// Keeps a sequence of integer temps whose storage follows from its length alone: up to kInline
// values sit in inline_, and a longer list lies entirely in heap_. The constructors that take
// values fill it through push_back(), except that a long vector passed as an rvalue is adopted
// whole. Reads go through data(), which picks the storage by on_heap(). Any code that changes
// size_ must therefore leave the values in the matching place.
class ResultTemps {
public:
    using value_type = std::int64_t;
    using size_type = std::size_t;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    ResultTemps() = default;
    ResultTemps(const ResultTemps&) = default;
    ResultTemps& operator=(const ResultTemps&) = default;
    // Written out because a defaulted move would leave the source's size_ unchanged: a moved-from
    // list of 3 would still claim three values in an emptied heap_. Resetting size_ makes the
    // source a valid empty list.
    ResultTemps(ResultTemps&& other) noexcept
        : size_(other.size_), heap_(std::move(other.heap_)) {
        std::copy(other.inline_, other.inline_ + kInline, inline_);
        other.size_ = 0;
        other.heap_.clear();
    }
    ResultTemps& operator=(ResultTemps&& other) noexcept {
        if (this != &other) {
            std::copy(other.inline_, other.inline_ + kInline, inline_);
            size_ = other.size_;
            heap_ = std::move(other.heap_);
            other.size_ = 0;
            other.heap_.clear();
        }
        return *this;
    }
    ResultTemps(std::initializer_list<value_type> values) { assign(values.begin(), values.end()); }
    ResultTemps(const std::vector<value_type>& values) { assign(values.data(), values.data() + values.size()); }
    ResultTemps(std::vector<value_type>&& values) {
        // A vector of one or two values must be copied in place, since data() reads inline_ at
        // those sizes; from three on, its buffer is taken over without copying the values.
        if (values.size() <= kInline)
            assign(values.data(), values.data() + values.size());
        else {
            heap_ = std::move(values);
            size_ = heap_.size();
        }
    }
    template <typename It>
    ResultTemps(It first, It last) {
        for (; first != last; ++first) push_back(*first);
    }

    operator std::vector<value_type>() const& { return std::vector<value_type>(begin(), end()); }
    operator std::vector<value_type>() && {
        if (on_heap()) {
            // Set before the vector is given away, so this list ends up empty instead of counting
            // values it no longer holds.
            size_ = 0;
            return std::move(heap_);
        }
        return std::vector<value_type>(begin(), end());
    }
    std::vector<value_type> to_vector() const { return std::vector<value_type>(begin(), end()); }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }

    value_type* data() { return on_heap() ? heap_.data() : inline_; }
    const value_type* data() const { return on_heap() ? heap_.data() : inline_; }

    reference operator[](size_type i) { return data()[i]; }
    const_reference operator[](size_type i) const { return data()[i]; }
    reference front() { return data()[0]; }
    const_reference front() const { return data()[0]; }
    // Needs a non-empty list, as front() does.
    reference back() { return data()[size_ - 1]; }
    const_reference back() const { return data()[size_ - 1]; }

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }

    void push_back(value_type v) {
        if (size_ < kInline) {
            inline_[size_++] = v;
            return;
        }
        // On the third value the first two move along, so the heap holds the whole list: 5, 6 in
        // place plus 7 becomes {5, 6, 7}. Using assign() also replaces anything left in heap_.
        if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
        heap_.push_back(v);
        ++size_;
    }
    void clear() {
        heap_.clear();
        size_ = 0;
    }
    // Does nothing; storage grows in push_back().
    void reserve(size_type) {}

    friend bool operator==(const ResultTemps& a, const ResultTemps& b) {
        // The four-iterator form also compares lengths, so {1} and {1, 2} differ.
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr size_type kInline = 2;

    bool on_heap() const { return size_ > kInline; }
    void assign(const value_type* first, const value_type* last) {
        // The list is emptied before the range is read, so the range must not point into this
        // list.
        size_ = 0;
        heap_.clear();
        for (; first != last; ++first) push_back(*first);
    }

    value_type inline_[kInline] = {0, 0};
    size_type size_ = 0;
    std::vector<value_type> heap_;
};

}  // namespace kx

// A unit that uses nanobind converts these too (see host/result_temps_cast.hpp).
#ifdef NB_VERSION_MAJOR
#include "host/result_temps_cast.hpp"
#endif

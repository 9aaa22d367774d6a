// A temp's producer or consumer records: a short list of pointers that keeps
// its first two entries in place. Most temps have one producer and one or two
// consumers, so the common list never touches the heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kx {

// Holds non-owning pointers to instruction records, in the object itself or in one heap array. A
// non-null heap_ decides which storage is live, and every access goes through data(), so callers
// never see the switch. Appending grows the array through reserve(), while copies go through
// assign() and moves through take(). Growing, or moving a list that is still in place, invalidates
// iterators.
class Instruction;

class RecordPtrList {
public:
    using value_type = Instruction*;
    using iterator = Instruction**;
    using const_iterator = Instruction* const*;

    RecordPtrList() = default;
    RecordPtrList(const RecordPtrList& o) { assign(o.data(), o.size_); }
    RecordPtrList& operator=(const RecordPtrList& o) {
        if (this != &o) {
            // Dropping the old entries first keeps reserve() from copying them into a new array
            // that assign() overwrites anyway.
            size_ = 0;
            assign(o.data(), o.size_);
        }
        return *this;
    }
    RecordPtrList(RecordPtrList&& o) noexcept { take(o); }
    RecordPtrList& operator=(RecordPtrList&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~RecordPtrList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Instruction** data() { return heap_ ? heap_ : inline_; }
    Instruction* const* data() const { return heap_ ? heap_ : inline_; }
    Instruction*& operator[](std::size_t i) { return data()[i]; }
    Instruction* operator[](std::size_t i) const { return data()[i]; }
    Instruction* front() const { return data()[0]; }
    // Needs a non-empty list: at size 0 the unsigned index would wrap.
    Instruction* back() const { return data()[size_ - 1]; }

    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::reverse_iterator<iterator> rbegin() { return std::reverse_iterator<iterator>(end()); }
    std::reverse_iterator<iterator> rend() { return std::reverse_iterator<iterator>(begin()); }

    void push_back(Instruction* p) {
        // Capacity doubles from the two places in the object: the third entry moves the list to a
        // heap array of 4, the fifth to one of 8.
        if (size_ == capacity()) reserve(capacity() * 2);
        data()[size_++] = p;
    }
    // Keeps a heap array and its capacity for reuse; only release() frees it.
    void clear() { size_ = 0; }

private:
    static constexpr std::uint32_t kInline = 2;

    std::uint32_t capacity() const { return heap_ ? heap_capacity_ : kInline; }
    void reserve(std::uint32_t n) {
        if (n <= capacity()) return;
        // Allocates before touching any field, so a throwing new leaves the list as it was.
        auto* fresh = new Instruction*[n];
        std::copy(data(), data() + size_, fresh);
        delete[] heap_;
        heap_ = fresh;
        heap_capacity_ = n;
    }
    void assign(Instruction* const* src, std::uint32_t n) {
        reserve(n);
        std::copy(src, src + n, data());
        size_ = n;
    }
    void take(RecordPtrList& o) noexcept {
        heap_ = o.heap_;
        heap_capacity_ = o.heap_capacity_;
        size_ = o.size_;
        // In-place entries must be copied because they live inside the source; a heap array just
        // changes owner.
        if (!heap_) std::copy(o.inline_, o.inline_ + size_, inline_);
        o.heap_ = nullptr;
        o.heap_capacity_ = 0;
        o.size_ = 0;
    }
    void release() {
        // Frees the pointer array only, not the records it points to.
        delete[] heap_;
        heap_ = nullptr;
        heap_capacity_ = 0;
        size_ = 0;
    }

    Instruction* inline_[kInline] = {nullptr, nullptr};
    Instruction** heap_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t heap_capacity_ = 0;
};

}  // namespace kx

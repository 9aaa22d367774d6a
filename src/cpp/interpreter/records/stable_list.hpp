// A list whose elements never move: they live in fixed-size chunks, so a
// pointer to an element stays valid while the list grows (the producer and
// consumer lists of the context point into a block's records). Unlike a deque
// of large records, it allocates once per chunk rather than once per element.
// Chunks double in size (FirstChunk, 2 * FirstChunk, ...): most lists (the
// records of one basic block) are short and fill one small chunk.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kx {

template <typename T, std::size_t FirstChunk = 4>
class StableList {
public:
    StableList() = default;
    StableList(const StableList&) = delete;
    StableList& operator=(const StableList&) = delete;
    ~StableList() { clear(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](std::size_t i) { return *slot(i); }
    const T& operator[](std::size_t i) const { return *slot(i); }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    T& push_back(T&& value) {
        if (size_ == capacity_ && packed_) unpack();
        if (size_ == capacity_) {
            const std::size_t n = FirstChunk << chunks_.size();
            chunks_.push_back(std::unique_ptr<Storage[]>(new Storage[n]));
            capacity_ += n;
        }
        T* p = ::new (static_cast<void*>(raw(size_))) T(std::move(value));
        ++size_;
        return *p;
    }
    T& emplace_back() { return push_back(T{}); }
    // Grows with value-initialised elements or shrinks from the back.
    void resize(std::size_t n) {
        while (size_ > n) pop_back();
        while (size_ < n) push_back(T{});
    }
    void pop_back() {
        --size_;
        slot(size_)->~T();
    }
    void clear() {
        while (size_) pop_back();
    }
    // Moves the elements into one chunk of exactly their number, for a list
    // that is done growing (pointers to its elements do not survive this). A
    // later push_back into a full list moves them back into growing chunks.
    void shrink_to_fit() {
        if (size_ == capacity_ && chunks_.size() <= 1) return;  // one chunk already holds exactly them
        if (size_ == 0) {
            chunks_.clear();
            capacity_ = 0;
            packed_ = false;
            return;
        }
        std::unique_ptr<Storage[]> one(new Storage[size_]);
        for (std::size_t i = 0; i < size_; ++i) {
            ::new (static_cast<void*>(one[i].bytes)) T(std::move(*slot(i)));
            slot(i)->~T();
        }
        chunks_.clear();
        chunks_.push_back(std::move(one));
        capacity_ = size_;
        packed_ = true;
    }
    void swap(StableList& o) noexcept {
        chunks_.swap(o.chunks_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
        std::swap(packed_, o.packed_);
    }

    template <typename Ref, typename List>
    class Iter {
    public:
        Iter(List* list, std::size_t i) : list_(list), i_(i) {}
        Ref operator*() const { return (*list_)[i_]; }
        auto* operator->() const { return &(*list_)[i_]; }
        Iter& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iter& o) const { return i_ == o.i_; }
        bool operator!=(const Iter& o) const { return i_ != o.i_; }

    private:
        List* list_;
        std::size_t i_;
    };
    using iterator = Iter<T&, StableList>;
    using const_iterator = Iter<const T&, const StableList>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    struct Storage {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    // Element i lives in chunk c = floor(log2(i / FirstChunk + 1)), which
    // starts at element FirstChunk * (2^c - 1).
    void* raw(std::size_t i) const {
        if (packed_) return chunks_[0][i].bytes;
        const std::size_t q = i / FirstChunk + 1;
        const std::size_t c = static_cast<std::size_t>(std::bit_width(q)) - 1;
        const std::size_t start = FirstChunk * ((std::size_t{1} << c) - 1);
        return chunks_[c][i - start].bytes;
    }
    T* slot(std::size_t i) const { return std::launder(static_cast<T*>(raw(i))); }

    // Moves the elements of a packed list back into growing chunks.
    void unpack() {
        StableList grown;
        for (std::size_t i = 0; i < size_; ++i) grown.push_back(std::move(*slot(i)));
        swap(grown);
    }

    std::vector<std::unique_ptr<Storage[]>> chunks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool packed_ = false;  // one chunk of exactly capacity_ elements (shrink_to_fit)
};

}  // namespace kx

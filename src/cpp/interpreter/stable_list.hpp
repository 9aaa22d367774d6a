// A list whose elements never move: they live in fixed-size chunks, so a
// pointer to an element stays valid while the list grows (the producer and
// consumer lists of the context point into a block's records). Unlike a deque
// of large records, it allocates once per chunk rather than once per element.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kx {

template <typename T, std::size_t ChunkSize = 8>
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
        if (size_ == chunks_.size() * ChunkSize) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
        T* p = ::new (static_cast<void*>(raw(size_))) T(std::move(value));
        ++size_;
        return *p;
    }
    void pop_back() {
        --size_;
        slot(size_)->~T();
    }
    void clear() {
        while (size_) pop_back();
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
    struct Chunk {
        alignas(T) unsigned char bytes[sizeof(T) * ChunkSize];
    };
    void* raw(std::size_t i) const { return chunks_[i / ChunkSize]->bytes + sizeof(T) * (i % ChunkSize); }
    T* slot(std::size_t i) const { return std::launder(static_cast<T*>(raw(i))); }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::size_t size_ = 0;
};

}  // namespace kx

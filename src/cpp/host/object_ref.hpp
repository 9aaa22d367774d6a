// Light references to host objects for the core's records and the context:
// a borrowed handle and an owning reference that need neither nanobind nor
// Python.h, so the headers every compiler includes stay cheap to parse.
//
// Ownership:
//   ObjectHandle  borrows: it never touches the reference count; whoever made
//                 it keeps the object alive (a node the caller holds, a member
//                 of a record that outlives the handle).
//   ObjectRef     owns one strong reference (or none when null), like
//                 nb::object: copying takes another reference, moving hands the
//                 one it holds over, destruction gives it back. References are
//                 counted with the interpreter lock held, as for nb::object.
//
// Both take anything that has `.ptr()` giving a PyObject* (nb::handle,
// nb::object, each other), so call sites that pass nanobind objects compile
// unchanged; an rvalue that can `.release()` (nb::object) hands its reference
// over instead of taking a new one. Both turn into nb::handle where one is
// taken (nb::borrow(ref) gives an nb::object). Anything further (attributes,
// calls, iteration) is done on the nanobind object in .cpp files and host/.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

struct _object;
typedef _object PyObject;

namespace kx::host {

class ObjectHandle;
class ObjectRef;

namespace ref_detail {
// Out of line (host/object_ref.cpp); all accept null.
void inc_ref(PyObject* p) noexcept;
void dec_ref(PyObject* p) noexcept;
bool is_none(PyObject* p) noexcept;
}  // namespace ref_detail

// Anything that hands out the PyObject* it stands for.
template <class T>
concept HostObjectLike = requires(const T& t) {
    { t.ptr() } -> std::convertible_to<PyObject*>;
};

template <class T>
concept LightRef = std::same_as<std::remove_cvref_t<T>, ObjectHandle> || std::same_as<std::remove_cvref_t<T>, ObjectRef>;

// A borrowing handle type of the host binding layer (nb::handle): made from a
// PyObject* and copied as a plain pointer (owning objects are not trivially
// copyable, and some of them are made from a pointer in other ways).
template <class H>
concept HostHandleType = HostObjectLike<H> && !LightRef<H> && std::is_trivially_copyable_v<H> &&
                         std::constructible_from<H, PyObject*>;

class ObjectHandle {
public:
    constexpr ObjectHandle() = default;
    constexpr ObjectHandle(PyObject* p) : p_(p) {}  // NOLINT: implicit, as nb::handle
    template <HostObjectLike T>
        requires(!std::same_as<std::remove_cvref_t<T>, ObjectHandle>)
    ObjectHandle(const T& o) : p_(o.ptr()) {}  // NOLINT: implicit on purpose

    PyObject* ptr() const { return p_; }
    bool is_valid() const { return p_ != nullptr; }
    bool is_none() const { return ref_detail::is_none(p_); }
    explicit operator bool() const { return p_ != nullptr; }
    bool is(ObjectHandle o) const { return p_ == o.p_; }

    template <HostHandleType H>
    operator H() const {  // NOLINT: implicit on purpose
        return H(p_);
    }

private:
    PyObject* p_ = nullptr;
};

class ObjectRef {
public:
    ObjectRef() = default;
    // Takes a new reference to what `o` stands for, or the one an rvalue
    // nanobind object holds.
    template <HostObjectLike T>
        requires(!std::same_as<std::remove_cvref_t<T>, ObjectRef>)
    ObjectRef(T&& o) {  // NOLINT: implicit on purpose
        if constexpr (!std::is_lvalue_reference_v<T> && requires { o.release().ptr(); }) {
            p_ = o.release().ptr();
        } else {
            p_ = o.ptr();
            ref_detail::inc_ref(p_);
        }
    }
    static ObjectRef borrow(PyObject* p) {
        ref_detail::inc_ref(p);
        return ObjectRef(p, Steal{});
    }
    static ObjectRef steal(PyObject* p) { return ObjectRef(p, Steal{}); }

    ObjectRef(const ObjectRef& o) : p_(o.p_) { ref_detail::inc_ref(p_); }
    ObjectRef(ObjectRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ObjectRef& operator=(const ObjectRef& o) {
        if (this != &o) ObjectRef(o).swap(*this);
        return *this;
    }
    ObjectRef& operator=(ObjectRef&& o) noexcept {
        if (this != &o) ObjectRef(std::move(o)).swap(*this);
        return *this;
    }
    ~ObjectRef() { ref_detail::dec_ref(p_); }

    void swap(ObjectRef& o) noexcept { std::swap(p_, o.p_); }
    void reset() noexcept { ObjectRef().swap(*this); }
    // Gives up the reference without counting it down (for nb::steal).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }

    PyObject* ptr() const { return p_; }
    bool is_valid() const { return p_ != nullptr; }
    bool is_none() const { return ref_detail::is_none(p_); }
    explicit operator bool() const { return p_ != nullptr; }
    bool is(ObjectHandle o) const { return p_ == o.ptr(); }

    template <HostHandleType H>
    operator H() const {  // NOLINT: implicit on purpose
        return H(p_);
    }

private:
    struct Steal {};
    ObjectRef(PyObject* p, Steal) : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace kx::host

namespace kx {
// The core names them without the host prefix.
using host::ObjectHandle;
using host::ObjectRef;
}  // namespace kx

// A unit that uses nanobind converts these like its own objects (see there).
#ifdef NB_VERSION_MAJOR
#include "host/object_ref_cast.hpp"
#endif

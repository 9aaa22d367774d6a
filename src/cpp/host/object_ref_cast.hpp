// nanobind conversions of the light references of host/object_ref.hpp, which
// convert like nb::object: from any host object (borrowed), to the object they
// hold (a new reference; a null one fails the conversion as a null nb::object
// does). Every unit that converts them must see these casters: host/host.hpp
// includes this file, and so does host/object_ref.hpp in any unit that has
// seen nanobind before it.
#pragma once

#include <nanobind/nanobind.h>

#include "host/object_ref.hpp"

// The light references turn into borrowing handles only.
static_assert(kx::host::HostHandleType<nanobind::handle>);
static_assert(!kx::host::HostHandleType<nanobind::object> && !kx::host::HostHandleType<nanobind::bool_> &&
              !kx::host::HostHandleType<nanobind::capsule>);

namespace nanobind::detail {
template <>
struct type_caster<kx::host::ObjectRef> {
    NB_TYPE_CASTER(kx::host::ObjectRef, const_name("object"))
    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        value = kx::host::ObjectRef::borrow(src.ptr());
        return true;
    }
    static handle from_cpp(const kx::host::ObjectRef& src, rv_policy, cleanup_list*) noexcept {
        return handle(src.ptr()).inc_ref();
    }
};
template <>
struct type_caster<kx::host::ObjectHandle> {
    NB_TYPE_CASTER(kx::host::ObjectHandle, const_name("object"))
    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        value = src.ptr();
        return true;
    }
    static handle from_cpp(kx::host::ObjectHandle src, rv_policy, cleanup_list*) noexcept {
        return handle(src.ptr()).inc_ref();
    }
};
}  // namespace nanobind::detail

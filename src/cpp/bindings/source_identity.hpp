// The identity of the sources this extension was compiled from: the SHA-256
// that cmake/source_identity.py computes over the C++ sources and the build
// file. The build generates the definition, in a unit of its own, whenever one
// of them changes; the extension offers it as _source_identity, which the test
// suite compares with the checkout's own.
#pragma once

namespace kx::bind {

const char* source_identity() noexcept;

}  // namespace kx::bind

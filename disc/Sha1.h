#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/Result.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

using Digest = std::array<uint8_t, format::disc::kDigestSize>;

// The SHA-1 of `size` bytes, from the system's well-kept implementation
// (OpenSSL's libcrypto here); safe to call from several threads at once.
// Fails only when the system cannot give SHA-1 at all.
Result<Digest> Sha1(const uint8_t* data, size_t size);

} // namespace vantrel::disc

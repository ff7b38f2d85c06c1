// FNV-1a, 64 bits: a short, stable hash of a text, for names made from a path
// and for telling a torn or changed small file from a whole one. Not a
// defence against anyone who means to forge it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::uint64_t kFnv1a64Start = 14695981039346656037ull;

// `hash` carries on a hash of what came before, so that pieces apart in
// memory hash as one text.
inline std::uint64_t Fnv1a64(std::string_view text, std::uint64_t hash = kFnv1a64Start) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace platform

#pragma once

// Reading the argument words of a driver call. A word is pointer-sized; a
// number travels in its low bits, text and records by address.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim_api.h"

namespace velmosim {

inline std::uint32_t u32(Word word) { return static_cast<std::uint32_t>(word); }

// The whole word for the journal: a caller that passes more than 32 bits
// where 32 are meant shows up there.
inline nlohmann::ordered_json wordJson(Word word) { return static_cast<std::uint64_t>(word); }

template <typename T>
T* pointerAt(Word word) {
  return reinterpret_cast<T*>(word);
}

// The zero-terminated text at an address, read no further than a sane bound.
inline std::string textAt(Word word) {
  const char* text = pointerAt<const char>(word);
  if (text == nullptr) return {};
  constexpr std::size_t kMaxText = 4096;
  std::size_t length = 0;
  while (length < kMaxText && text[length] != '\0') ++length;
  return std::string(text, length);
}

inline nlohmann::ordered_json textJson(Word word) {
  if (word == 0) return nullptr;
  return textAt(word);
}

}  // namespace velmosim

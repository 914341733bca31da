// Update checks of slowly changing resources and the hashes loaders key their files by.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// 32-bit FNV-1a of the text's bytes (offset basis 2166136261, prime 16777619).
uint32_t HashFNV1a(std::string_view text);

} // namespace core

#pragma once

#include <cstdint>

// The initial key schedule of Blowfish: the hexadecimal digits of pi (generated table).
namespace blowfish_tables {

extern const std::uint32_t kInitialP[18];
extern const std::uint32_t kInitialS[4][256];

} // namespace blowfish_tables

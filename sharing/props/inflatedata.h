#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Inflates zlib data to exactly the announced size; false when zlib refuses the data or it comes
// out shorter or longer. The caller bounds the size.
bool InflateExactly(std::string_view data, std::uint32_t size, std::string& out);

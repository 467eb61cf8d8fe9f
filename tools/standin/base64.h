#pragma once

#include <string>
#include <string_view>

// Base64 of RFC 4648 (standard alphabet, "=" padding), as HTTP's Basic credentials carry it: the
// stand-in compares a client's Proxy-Authorization header with the one it expects.
std::string Base64Encode(std::string_view bytes);

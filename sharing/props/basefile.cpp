/*
 * Gives format readers a base read that refuses, plus the shared size text.
 */
#include "sharing/props/basefile.h"

bool TBasefile::ReadFromFile(const std::string&) {
    return false;
}

std::string ResolutionText(std::int32_t horizontal, std::int32_t vertical) {
    if (horizontal == 0)
        return {};
    return std::to_string(horizontal) + " x " + std::to_string(vertical);
}

/*
 * Looks for known CPU renderer names anywhere in the string, ignoring case; an empty or unknown
 * one gives false.
 */
#include "shared/software_renderer.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quillmere::platform {

bool software_renderer(std::string_view renderer)
{
    std::string lower(renderer);
    // tolower is undefined for most negative values, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string_view name :
        {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "microsoft basic render driver"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace quillmere::platform

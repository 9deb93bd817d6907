#include "qt/system_parts.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace quillmere::platform {

std::optional<std::string> open_with_default_handler(const std::string& url)
{
    if (url.empty() || url.front() == '-')
        return "refusing to open " + url;
    const int length = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), length);
    // The "open" verb on a URL starts its registered handler; nothing is interpreted by a shell.
    const auto result
        = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        return "ShellExecute failed with code " + std::to_string(result);
    return std::nullopt;
}

} // namespace quillmere::platform

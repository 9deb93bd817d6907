#include "shared/http_body.h"

#include "ports/text_format.h"

namespace quillmere::platform {
namespace {

std::optional<std::uint64_t> announced(const BodyEnd& end)
{
    return end.encoded ? std::nullopt : end.announced;
}

// "interrupted after 300 of 1000 bytes: <why>", the total only when it is known.
std::string interrupted(const BodyEnd& end, const std::string& why)
{
    if (const auto total = announced(end))
        return format("interrupted after {} of {} bytes: {}", end.received, *total, why);
    return format("interrupted after {} bytes: {}", end.received, why);
}

} // namespace

std::optional<std::string> body_interruption(const BodyEnd& end)
{
    if (end.status < 200 || end.status > 299)
        return std::nullopt;
    // Errors that answer a status (404 and the like) never come with a 2xx one.
    if (end.network_error != 0)
        return interrupted(end, end.error_text);
    if (const auto expected = announced(end); expected && end.received < *expected)
        return interrupted(end, "the connection ended early");
    return std::nullopt;
}

std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t kKiB = 1024;
    if (bytes >= kKiB * kKiB && bytes % (kKiB * kKiB) == 0)
        return format("{} MiB", bytes / (kKiB * kKiB));
    if (bytes >= kKiB && bytes % kKiB == 0)
        return format("{} KiB", bytes / kKiB);
    return format("{} bytes", bytes);
}

std::optional<std::string> body_refusal(
    std::string_view what, std::optional<std::uint64_t> announced, std::uint64_t received, std::uint64_t limit)
{
    if ((announced && *announced > limit) || received > limit)
        return format("{} is larger than {}", what, size_text(limit));
    return std::nullopt;
}

std::string stall_failure(const BodyEnd& end, int stall_ms)
{
    const auto seconds = stall_ms / 1000.0;
    if (end.status == 0)
        return format("no answer for {} s", seconds);
    return interrupted(end, format("nothing arrived for {} s", seconds));
}

} // namespace quillmere::platform

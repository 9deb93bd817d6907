/*
 * Turns the number of waiting conversations into the texts and the badge the user sees. A badge
 * value is stored in the app's state, and the launcher is then refreshed from that state. A test
 * switch can supply the value as text, which is parsed here and then takes the same path. The text
 * builders touch no state and work from their arguments alone.
 */
#include "tray.h"

#include "log.h"
#include "platform/app.h"
#include "state.h"
#include "text.h"

#include <cctype>
#include <limits>
#include <vector>

namespace quillmere {
namespace {

// Reads a decimal number with optional white space around it and one leading "+": " +7 " gives 7.
// An empty piece, a lone "+", "-7" and "4294967296" give nothing.
std::optional<std::uint32_t> read_u32(std::string_view piece)
{
    // The cast matters: std::isspace is undefined for negative char values, which bytes beyond
    // ASCII can be.
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
        piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
        piece.remove_suffix(1);
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `value` is at most 4294967295 before the next one and the
        // 64-bit product cannot wrap, however long the input.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

// A count of 0 wins over any split. A split of 1 and 2 gives "1 customer wants a person · 2 wait
// for a reply"; a half that is 0 is left out.
std::string waiting_summary(std::uint32_t count, const std::optional<BadgeSplit>& split)
{
    if (count == 0)
        return "No one is waiting for you";
    // Added in 64 bits, as 4294967295 + 1 would wrap to 0 in 32. A sum above 0 also guarantees at
    // least one part, which parts[0] relies on.
    if (split && (static_cast<std::uint64_t>(split->first) + split->second) != 0) {
        std::vector<std::string> parts;
        if (split->first == 1)
            parts.push_back("1 customer wants a person");
        else if (split->first >= 2)
            parts.push_back(format("{} customers want a person", split->first));
        if (split->second == 1)
            parts.push_back("1 waits for a reply");
        else if (split->second >= 2)
            parts.push_back(format("{} wait for a reply", split->second));
        return parts.size() == 2 ? parts[0] + " \u00b7 " + parts[1] : parts[0];
    }
    if (count == 1)
        return "1 conversation waiting for you";
    return format("{} conversations waiting for you", count);
}

std::optional<BadgeValue> parse_test_badge(std::string_view value)
{
    std::vector<std::uint32_t> numbers;
    for (size_t start = 0;;) {
        const auto comma = value.find(',', start);
        // A piece that is no number is skipped, so "3,x" is read as the single number 3. After a
        // trailing comma, `start` equals the size, where substr still gives an empty piece.
        if (auto number = read_u32(value.substr(start, comma == std::string_view::npos ? comma : comma - start)))
            numbers.push_back(*number);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (numbers.size() == 1)
        return BadgeValue{numbers[0], std::nullopt};
    // "2,3" gives a count of 5 with the split 2 and 3; three or more numbers give nothing.
    if (numbers.size() == 2) {
        // The count is the sum; a sum past the unsigned 32-bit range is kept at its top.
        const auto sum = static_cast<std::uint64_t>(numbers[0]) + numbers[1];
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        return BadgeValue{count, BadgeSplit{numbers[0], numbers[1]}};
    }
    return std::nullopt;
}

// Unknown gets no label, just like Granted: the notice appears only for a state known to hold
// notifications back.
std::optional<std::string> notice_label(NotificationPermission permission)
{
    switch (permission) {
    case NotificationPermission::Default:
        return "Notifications are off: Turn On\u2026";
    case NotificationPermission::Denied:
        return "Notifications are off: Open Settings\u2026";
    case NotificationPermission::Silent:
        return "Notification banners are off: Open Settings\u2026";
    case NotificationPermission::Granted:
    case NotificationPermission::Unknown:
        break;
    }
    return std::nullopt;
}

std::string tray_tooltip(std::string_view product, const BadgeValue& badge, bool notifications_off)
{
    auto text = std::string(product);
    // Skipped at 0, so the tooltip is then the product name, plus the notifications note if that
    // applies.
    if (badge.count != 0)
        text += " \u00b7 " + waiting_summary(badge.count, badge.split);
    if (notifications_off)
        text += " \u00b7 Notifications are off";
    return text;
}

// The state has to be set before the refresh, which reads the count back from there.
void apply_badge(platform::App& app, const BadgeValue& badge)
{
    if (auto* state = app.state()) {
        state->badge_count.set(badge.count);
        state->badge_split.set(badge.split);
    }
    refresh_tray(app);
}

void apply_test_badge(platform::App& app, std::string_view value)
{
    // A value that cannot be read leaves the current badge as it is and is only logged.
    if (const auto badge = parse_test_badge(value)) {
        apply_badge(app, *badge);
        return;
    }
    log::warn(log::target::links, "--test-badge: expected <count> or <needsHuman>,<waiting>, got {}", value);
}

// Only the count goes to the launcher, not the split; without a state it is told 0.
void refresh_tray(platform::App& app)
{
    const auto* state = app.state();
    app.launcher().show_waiting(state ? state->badge_count.get() : 0);
}

} // namespace quillmere

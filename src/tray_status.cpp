/*
 * Keeps the waiting counts and turns them, with the notification permission, into the tray's
 * texts, badge and menu entries and the launcher's mark. New counts are stored first and then
 * drawn by a refresh that reads them back, so a refresh can run at any time without being handed
 * the counts. The text functions work from their arguments alone. Building the tray also marks the
 * notification notice as ready to manage; until then a refresh leaves that entry alone.
 */
#include "tray_status.h"

#include "ports/log.h"
#include "menu_bar.h"
#include "notification.h"
#include "ports/app.h"
#include "app_state.h"
#include "module_state.h"
#include "text.h"
#include "window_focus.h"

#include <limits>
#include <vector>

namespace quillmere {
namespace {

// Reads one piece as an unsigned decimal. A single leading "+" is dropped, so "+7" is 7, while
// "+", "-1" and "1 2" give nothing.
std::optional<std::uint32_t> read_u32(std::string_view piece)
{
    piece = trim_white_space(piece);
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow on a long input: it is at
        // most 4294967295 before the next multiplication. "4294967296" is refused at its last
        // digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::string waiting_summary(std::uint32_t count, const std::optional<BadgeSplit>& split)
{
    if (count == 0)
        return "No one is waiting for you";
    // The sum is widened to 64 bits so that 4294967295 and 1 do not wrap to 0. A split of zeros
    // falls through to the wording for the plain count.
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
        // At least one part exists here because the sum is not 0. A split of (1, 0) gives only the
        // first part, and (0, 3) gives just "3 wait for a reply".
        return parts.size() == 2 ? parts[0] + " \u00b7 " + parts[1] : parts[0];
    }
    if (count == 1)
        return "1 conversation waiting for you";
    return format("{} conversations waiting for you", count);
}

std::optional<BadgeValue> parse_test_badge(std::string_view value)
{
    std::vector<std::uint32_t> numbers;
    // The loop ends after the piece that has no comma behind it, so an empty value still gives one
    // unreadable piece. As such pieces are skipped, "3,,4" reads as the split (3, 4) and "x,7" as
    // the count 7.
    for (size_t start = 0;;) {
        const auto comma = value.find(',', start);
        if (auto number = read_u32(value.substr(start, comma == std::string_view::npos ? comma : comma - start)))
            numbers.push_back(*number);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (numbers.size() == 1)
        return BadgeValue{numbers[0], std::nullopt};
    if (numbers.size() == 2) {
        // The count is the sum; a sum past the unsigned 32-bit range is kept at its top.
        const auto sum = static_cast<std::uint64_t>(numbers[0]) + numbers[1];
        const auto count
            = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        return BadgeValue{count, BadgeSplit{numbers[0], numbers[1]}};
    }
    return std::nullopt;
}

std::string tray_badge_text(std::uint32_t count)
{
    if (count == 0)
        return {};
    return count <= 9 ? std::to_string(count) : "9+";
}

std::optional<std::string> notice_label(NotificationPermission permission)
{
    // Unknown is treated like Granted: no notice appears until the permission is known to be off.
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
    // The count alone decides whether the summary appears; a split beside a count of 0 is not
    // shown.
    if (badge.count != 0)
        text += " \u00b7 " + waiting_summary(badge.count, badge.split);
    if (notifications_off)
        text += " \u00b7 Notifications are off";
    return text;
}

void apply_badge(platform::App& app, const BadgeValue& badge)
{
    // Stored before the refresh, which reads the counts from the state and not from `badge`.
    if (auto* tray = state_of<TrayState>(app)) {
        tray->badge_count.set(badge.count);
        tray->badge_split.set(badge.split);
    }
    refresh_tray(app);
}

void apply_test_badge(platform::App& app, std::string_view value)
{
    if (const auto badge = parse_test_badge(value)) {
        apply_badge(app, *badge);
        return;
    }
    log::warn(log::target::links, "--test-badge: expected <count> or <needsHuman>,<waiting>, got {}", value);
}

std::vector<platform::MenuItem> tray_menu(std::string_view product, bool autostart_on, bool text_hidden)
{
    // A refresh finds this entry again by its id, "tray_count", to change its text and to enable
    // it once the count is above 0.
    auto count = menu_entry("tray_count", waiting_summary(0, std::nullopt));
    count.enabled = false;
    return {menu_entry("open_main", "Open " + std::string(product)), count, menu_separator(),
        menu_entry("go_inbox", "Inbox"), menu_entry("go_team", "Team"), menu_entry("settings", "Settings\u2026"),
        hide_message_text_entry(text_hidden), menu_separator(), menu_check("autostart", "Start at Login", autostart_on),
        menu_entry("check_updates", "Check for Updates\u2026"), menu_separator(),
        menu_entry("quit", "Quit " + std::string(product))};
}

std::optional<std::string> build_tray(platform::App& app)
{
    const auto product = app.config().product();
    // The menu built below has no notice entry, which is what a fresh NoticeEntry with `shown`
    // false records. From here on a refresh may insert one.
    if (auto* tray = state_of<TrayState>(app))
        tray->notice_entry.set(NoticeEntry{});
    // The handlers hold `app` by reference, so it has to outlive the tray.
    platform::TrayOptions options{"main", product, tray_menu(product, autostart_enabled(app), message_text_hidden(app)),
        [&app](const std::string& id, const platform::ActivationTokens& tokens) { handle_menu_event(app, id, tokens); },
        [&app](const platform::ActivationTokens& tokens) { show_main(app, tokens); }};
    if (auto error = app.create_tray(std::move(options)))
        return error;
    if (!app.tray()->available())
        log::warn(log::target::lib, "no system tray on this desktop: a closed window comes back by starting {} again",
            product);
    return std::nullopt;
}

void refresh_tray(platform::App& app)
{
    // Without a TrayState the launcher is given 0, matching the 0 that the tray shows in that
    // case.
    refresh_tray_icon(app);
    const auto* tray = state_of<TrayState>(app);
    app.launcher().show_waiting(tray ? tray->badge_count.get() : 0);
}

void refresh_tray_icon(platform::App& app)
{
    auto* state = app.state();
    // Null when the app has no state. The counts then read as 0 and the notice and tooltip are
    // left untouched.
    auto* own = state ? &module_states(*state).get<TrayState>() : nullptr;
    const BadgeValue badge{own ? own->badge_count.get() : 0, own ? own->badge_split.get() : std::nullopt};
    const auto product = app.config().product();
    auto* tray = app.tray();

    // Failed tray operations are left for the next refresh; the stored counts stand.
    if (tray) {
        (void)tray->set_entry("tray_count", waiting_summary(badge.count, badge.split), badge.count != 0);
        (void)tray->set_badge(tray_badge_text(badge.count));
    }

    const auto notice = notice_label(state ? state->notification_permission.get() : NotificationPermission::Unknown);
    if (tray && own) {
        // `shown` has to follow what is really in the menu, as it chooses between relabelling,
        // inserting and removing.
        own->notice_entry.with([&](std::optional<NoticeEntry>& entry) {
            if (!entry)
                return;
            // Already in the menu, so only the label changes, for example when Default becomes
            // Denied. A second insert would list the notice twice.
            if (notice && entry->shown) {
                (void)tray->set_entry("notifications_off", *notice, true);
            } else if (notice) {
                // A returned error keeps `shown` false, so the next refresh tries the insert
                // again.
                entry->shown = !tray->insert_entry(0, menu_entry("notifications_off", *notice));
            } else if (entry->shown) {
                // A failed removal keeps `shown` true, so the entry is still counted as present
                // and the next refresh tries to remove it again.
                entry->shown = tray->remove_entry("notifications_off").has_value();
            }
        });
        (void)tray->set_tooltip(tray_tooltip(product, badge, notice.has_value()));
    }
}

} // namespace quillmere

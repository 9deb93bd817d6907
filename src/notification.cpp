/*
 * Decides whether a message becomes a desktop notification, prepares its texts and reports through
 * a callback whether it was shown. notify weighs the window's state and the desktop's wish for
 * quiet, shortens or hides the texts, and hands over to show_notification, which posts to the
 * notifier and falls back to the tray on an error. start_test_notification goes straight to
 * show_notification, so neither the focus check nor the hiding of texts applies to it. The setting
 * that hides texts lives in the settings store and is read afresh for each message, so a toggle
 * counts from the next one on.
 */
#include "notification.h"

#include "config.h"
#include "ports/log.h"
#include "ports/app.h"
#include "text.h"
#include "url.h"
#include "trace.h"
#include "ports/window.h"
#include "ports/store.h"

#include <algorithm>
#include <cstdint>

namespace quillmere {
namespace {

// Length of the UTF-8 sequence starting with `lead`; a stray byte counts alone.
size_t sequence_length(unsigned char lead)
{
    // The gaps between the ranges are deliberate: 0xC0, 0xC1 and 0xF5 upwards never start valid
    // UTF-8, and 0x80 to 0xBF are continuation bytes. They count as one byte, so broken text still
    // moves forward.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

// Calls `visit` with each character of `text` as its UTF-8 bytes.
template <class Visit> void for_each_character(std::string_view text, Visit visit)
{
    for (size_t i = 0; i < text.size();) {
        // The minimum keeps a sequence that is cut off at the end of the text from reaching past
        // it.
        const auto length = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
        visit(text.substr(i, length));
        i += length;
    }
}

// The tray's message in place of a notification that failed; the error text when it cannot
// stand in.
std::optional<std::string> show_tray_message(platform::App& app, const platform::DesktopNotification& notification)
{
    auto* tray = app.tray();
    if (!tray)
        return "no tray icon to show it";
    // Posted to the server that just failed or hung, it would vanish there while the page
    // heard that it was shown.
    if (!tray->draws_own_messages())
        return "the tray's messages go to that same notification service";
    return tray->show_message(notification);
}

} // namespace

// Counts characters, not bytes, so a cut cannot split a UTF-8 sequence. With the limit 3, "abc"
// stays as it is and "abcd" becomes "abc…"; the ellipsis comes on top of the limit.
std::string truncate_with_ellipsis(std::string_view text, size_t limit)
{
    size_t count = 0;
    size_t cut = text.size();
    // `cut` gets the byte offset of the first character beyond the limit. `count` and `cut` are
    // captured by reference because they are read after the walk; the running offset `at` lives
    // inside the callback.
    for_each_character(text, [&, at = size_t{0}](std::string_view character) mutable {
        if (count == limit && cut == text.size())
            cut = at;
        ++count;
        at += character.size();
    });
    if (count <= limit)
        return std::string(text);
    return std::string(text.substr(0, cut)) + "\u2026";
}

bool is_notification_route(std::string_view url)
{
    // The limit is in bytes, and a URL of exactly that size still passes.
    return is_route(url) && url.size() <= kNotificationRouteLimit;
}

std::string launch_link(std::string_view scheme, const std::optional<std::string>& route)
{
    std::string_view target = route ? std::string_view(*route) : std::string_view();
    while (!target.empty() && target.front() == '/')
        target.remove_prefix(1);
    return std::string(scheme) + "://" + std::string(target.empty() ? std::string_view("open") : target);
}

// `done` may be empty. It is called before the function returns when the desktop asks for quiet,
// and otherwise from the notifier's callback.
void show_notification(platform::App& app, std::string title, std::string body, bool sound,
    std::optional<std::string> sound_name, std::optional<std::string> route, ShownCallback done,
    std::optional<std::string> reply_field)
{
    // Asked here as well as in notify, because the test notification does not pass through notify.
    if (app.notifier().status().inhibited) {
        log::debug(log::target::commands, "notification held back: the desktop asks for quiet");
        if (done)
            done(false);
        return;
    }
    // The route is copied, not moved: the link is built from it and the notification carries it
    // too.
    platform::DesktopNotification notification{std::move(title), std::move(body),
        launch_link(app.config().deep_link_scheme(), route), std::move(sound_name), route, std::move(reply_field)};
    auto& notifier = app.notifier();
    // The callback holds its own copy of the notification, since the tray fallback needs the texts
    // after this function's locals may be gone. `app` is held by reference and must outlive the
    // post.
    notifier.post(notification, [&app, notification, sound, done = std::move(done)](const platform::Posted& posted) {
        if (const auto& error = posted.error) {
            log::warn(log::target::commands, "toast failed ({}); trying the notification plugin", *error);
            // No text back means that the tray took over. The code then goes on below as after a
            // normal post, with the chime and a true result.
            if (auto fallback_error = show_tray_message(app, notification)) {
                log::warn(log::target::commands, "notification failed: {}", *fallback_error);
                if (done)
                    done(false);
                return;
            }
        }
        // A pop-up changed in place is no new pop-up: it has had its chime.
        if (sound && !posted.in_place)
            app.chime().play();
        if (done)
            done(true);
    });
}

void withdraw_notifications(platform::App& app, const std::optional<std::string>& route)
{
    app.notifier().withdraw(route);
}

std::string reply_label(std::string_view language)
{
    return language == "de" ? "Antworten" : "Reply";
}

// The order is the rule: quiet wins even over `force`, which overrides nothing but the check for a
// user already looking. Focused, visible and forced gives Show; the same with do-not-disturb gives
// DoNotDisturb.
NotifyDecision notify_decision(bool focused, bool visible, bool force, bool do_not_disturb)
{
    if (do_not_disturb)
        return NotifyDecision::DoNotDisturb;
    if (focused && visible && !force)
        return NotifyDecision::UserLooking;
    return NotifyDecision::Show;
}

// Hiding replaces the title as well as the body, since a title can give away as much as the text.
// The product's name stands in for it.
NotificationTexts message_texts(
    std::string title, std::string body, bool hide_text, std::string_view product, std::string_view language)
{
    if (!hide_text)
        return {std::move(title), std::move(body)};
    return {std::string(product), language == "de" ? "Neue Nachricht" : "New message"};
}

namespace {

bool text_hidden_in(const platform::KeyValueStore& store)
{
    // A missing value or one of another type counts as not hidden. The type test has to come
    // first, as get<bool> throws on a value that is not a boolean.
    const auto value = store.get(kHideTextKey);
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

bool message_text_hidden(platform::App& app)
{
    // When the store cannot be opened, the answer is false and texts are shown in full.
    const auto store = app.open_store(kSettingsFile);
    return store && text_hidden_in(*store);
}

void toggle_message_text_hidden(platform::App& app)
{
    if (auto store = app.open_store(kSettingsFile)) {
        store->set(kHideTextKey, !text_hidden_in(*store));
        if (auto error = store->save())
            log::warn(log::target::menu, "cannot save {}: {}", kSettingsFile, *error);
    }
    // Runs even when the store did not open or save, and asks the same function that notify uses,
    // so the mark agrees with how the next message is treated.
    app.set_menu_checked(std::string(kHideTextId), message_text_hidden(app));
}

void notify(platform::App& app, const NotifyRequest& request, ShownCallback done)
{
    auto* window = app.window(kMainLabel);
    // Without a main window both flags are false, so the message is shown unless the desktop asks
    // for quiet.
    const bool focused = window && window->is_focused();
    // A minimised window is not in front of the user, whatever the toolkit calls visible.
    const bool minimized = window && window->is_minimized();
    const bool visible = window && window->is_visible() && !minimized;
    const auto decision = notify_decision(focused, visible, request.force, app.notifier().status().inhibited);

    // Wraps `done` so that shown, failed and held-back messages leave the same log line and trace
    // event. The request is copied because the callback can run after notify has returned and the
    // caller's object is gone.
    auto finish = [request, focused, visible, minimized, decision, done = std::move(done)](bool shown) {
        log::debug(log::target::commands, "notify: shown={} focused={} visible={} force={} sound={}{}", shown, focused,
            visible, request.force, request.sound, decision == NotifyDecision::DoNotDisturb ? " (do not disturb)" : "");
        if (trace::enabled()) {
            const auto mark = trace::extract_test_mark(request.body);
            nlohmann::json fields{{"show", shown}, {"focused", focused}, {"visible", visible}, {"minimized", minimized},
                {"force", request.force}, {"sound", request.sound},
                {"mark", mark ? nlohmann::json(*mark) : nlohmann::json(nullptr)}};
            if (decision == NotifyDecision::DoNotDisturb)
                fields["reason"] = "do-not-disturb";
            trace::trace_event(trace::kShell, "notify", std::move(fields));
        }
        if (done)
            done(shown);
    };
    if (decision != NotifyDecision::Show) {
        // To the caller, a message held back looks the same as one that failed: `done` gets false.
        finish(false);
        return;
    }
    std::optional<std::string> route;
    // A URL that is no acceptable route is dropped without dropping the message; a click then
    // leads to the plain "open" link.
    if (request.url && is_notification_route(*request.url))
        route = request.url;
    const auto language = ui_language(app.ui_languages());
    auto texts = message_texts(truncate_with_ellipsis(request.title, kTitleLimit),
        truncate_with_ellipsis(request.body, kBodyLimit), message_text_hidden(app), app.config().product(), language);
    show_notification(app, std::move(texts.title), std::move(texts.body), request.sound, std::nullopt, std::move(route),
        std::move(finish), request.reply ? std::optional(reply_label(language)) : std::nullopt);
}

void start_test_notification(platform::App& app, const std::vector<std::string>& args)
{
    // The first matching argument wins. "--open=/inbox" gives "/inbox"; a bare "--open=" gives an
    // empty string, which launch_link treats like no route.
    const auto value_of = [&](std::string_view prefix) -> std::optional<std::string> {
        for (const auto& argument : args)
            if (starts_with(argument, prefix))
                return argument.substr(prefix.size());
        return std::nullopt;
    };
    // Both values are worked out now and stored in the callback, because `args` may no longer
    // exist when the delay is over.
    app.run_after(app.config().timings.test_notification_delay_ms,
        [&app, sound_name = value_of("--sound-name="), route = value_of("--open=")] {
            show_notification(app, "Test notification", "If you can read this, notifications work.", true, sound_name,
                route, [](bool shown) {
                    log::info(log::target::links, "test notification shown: {}", shown);
                    trace::trace_event(trace::kShell, "test-notification", {{"show", shown}});
                });
        });
}

} // namespace quillmere

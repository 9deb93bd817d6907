#include "gtk/notifier_gdbus.h"

#include "shared/notification_markup.h"

#include <algorithm>
#include <memory>

namespace quillmere::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kInhibited = "Inhibited";

MethodCall bus_call(const char* method, GVariant* parameters, const char* reply_type)
{
    return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(reply_type)};
}

MethodCall server_call(const char* method, GVariant* parameters, const char* reply_type)
{
    return {kService, kPath, kInterface, method, parameters, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr};
}

// The strings of a reply "(as)"; none for an error.
std::vector<std::string> strings_of(GVariant* reply)
{
    std::vector<std::string> out;
    if (!reply)
        return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* text = nullptr;
    while (g_variant_iter_next(iter, "&s", &text))
        out.emplace_back(text);
    g_variant_iter_free(iter);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A boolean in a variant holding a variant (a property's value); false for anything else.
bool boxed_bool(GVariant* value)
{
    if (!value)
        return false;
    const auto inner = take_variant(
        g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(value) : g_variant_ref(value));
    return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner.get());
}

} // namespace

GdbusNotifier::GdbusNotifier(
    GDBusConnection* session, std::string app_name, std::string identifier, NotifierHandlers handlers)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(session))), m_cancellable(g_cancellable_new()),
      m_appName(std::move(app_name)), m_identifier(std::move(identifier)), m_handlers(std::move(handlers))
{
    auto watch = [this](const char* interface, const char* member, void (GdbusNotifier::*handler)(GVariant*)) {
        // Naming the service makes only the name's current owner's signals count.
        m_signals.push_back(
            std::make_unique<SignalSubscription>(m_bus.get(), SignalMatch{kService, interface, member, kPath},
                [this, handler](GVariant* parameters) { (this->*handler)(parameters); }));
    };
    watch(kInterface, "ActivationToken", &GdbusNotifier::on_activation_token);
    watch(kInterface, "ActionInvoked", &GdbusNotifier::on_action_invoked);
    watch(kInterface, "NotificationClosed", &GdbusNotifier::on_notification_closed);
    watch(kInterface, "NotificationReplied", &GdbusNotifier::on_notification_replied);
    watch(kProperties, "PropertiesChanged", &GdbusNotifier::on_properties_changed);
    // Another server took over (or the last one left): its capabilities and ids are its own.
    m_signals.push_back(std::make_unique<SignalSubscription>(m_bus.get(),
        SignalMatch{
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kService},
        [this](GVariant*) { on_owner_changed(); }));
    learn(false);
}

GdbusNotifier::~GdbusNotifier()
{
    g_cancellable_cancel(m_cancellable.get());
}

void GdbusNotifier::on_owner_changed()
{
    m_capabilities.reset();
    m_book.clear();
    learn(false);
}

void GdbusNotifier::learn(bool report)
{
    struct Answers {
        std::optional<bool> running;
        std::optional<bool> activatable;
    };
    const auto serial = ++m_learning;
    auto answers = std::make_shared<Answers>();
    auto settle = [this, serial, answers, report] {
        if (serial != m_learning || !answers->running || !answers->activatable)
            return;
        NotifierStatus status{true, *answers->running, *answers->activatable, false};
        if (!status.running) {
            set_status(status, report);
            return;
        }
        // A server without the property (most have none) never asks for quiet.
        call_async(m_bus.get(), m_cancellable.get(),
            {kService, kPath, kProperties, "Get", g_variant_new("(ss)", kInterface, kInhibited), G_VARIANT_TYPE("(v)")},
            [this, serial, status, report](GVariant* reply, const GError*) mutable {
                if (serial != m_learning)
                    return;
                if (reply) {
                    const auto value = take_variant(g_variant_get_child_value(reply, 0));
                    status.inhibited = boxed_bool(value.get());
                }
                set_status(status, report);
            });
    };
    call_async(m_bus.get(), m_cancellable.get(), bus_call("NameHasOwner", g_variant_new("(s)", kService), "(b)"),
        [answers, settle](GVariant* reply, const GError*) {
            gboolean owned = FALSE;
            if (reply)
                g_variant_get(reply, "(b)", &owned);
            answers->running = owned != FALSE;
            settle();
        });
    call_async(m_bus.get(), m_cancellable.get(), bus_call("ListActivatableNames", nullptr, "(as)"),
        [answers, settle](GVariant* reply, const GError*) {
            answers->activatable = contains(strings_of(reply), kService);
            settle();
        });
}

void GdbusNotifier::set_status(NotifierStatus status, bool report)
{
    const bool changed = status != m_status;
    m_status = status;
    if ((changed || report) && m_handlers.on_status)
        m_handlers.on_status();
}

NotifierStatus GdbusNotifier::status() const
{
    return m_status;
}

void GdbusNotifier::recheck()
{
    learn(true);
}

void GdbusNotifier::post(const DesktopNotification& notification, PostResult done)
{
    Post post{notification, {std::move(done)}};
    if (m_capabilities) {
        submit(std::move(post));
        return;
    }
    m_awaitingCapabilities.push_back(std::move(post));
    if (m_awaitingCapabilities.size() > 1)
        return;
    call_async(m_bus.get(), m_cancellable.get(), server_call("GetCapabilities", nullptr, "(as)"),
        [this](GVariant* reply, const GError*) {
            // Without an answer the body goes as plain text and no reply is offered; Notify
            // reports the real failure.
            m_capabilities = strings_of(reply);
            for (auto& waiting : std::exchange(m_awaitingCapabilities, {}))
                submit(std::move(waiting));
        });
}

void GdbusNotifier::submit(Post post)
{
    if (!post.notification.conversation) {
        send(std::move(post));
        return;
    }
    const auto key = conversation_key(*post.notification.conversation);
    const auto flying = m_inFlight.find(key);
    if (flying == m_inFlight.end()) {
        m_inFlight.emplace(key, InFlight{});
        send(std::move(post));
        return;
    }
    auto& next = flying->second.next;
    if (!next) {
        next = std::move(post);
        return;
    }
    // Only the newest text is shown; every caller hears how it went.
    next->notification = std::move(post.notification);
    for (auto& done : post.done)
        next->done.push_back(std::move(done));
}

void GdbusNotifier::send(Post post)
{
    const auto& notification = post.notification;
    const auto capabilities = m_capabilities.value_or(std::vector<std::string>{});
    const bool markup = contains(capabilities, "body-markup");
    std::optional<std::string> conversation;
    if (notification.conversation)
        conversation = conversation_key(*notification.conversation);
    const auto replaces = m_book.replaces(conversation);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    if (notification.reply_label && contains(capabilities, "inline-reply")) {
        g_variant_builder_add(&actions, "s", "inline-reply");
        g_variant_builder_add(&actions, "s", notification.reply_label->c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_identifier.c_str()));
    // The shell plays its own chime.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    const auto summary = notification_text(notification.title, false);
    const auto body = notification_text(notification.body, markup);
    auto* parameters = g_variant_new("(susssasa{sv}i)", m_appName.c_str(), replaces, m_identifier.c_str(),
        summary.c_str(), body.c_str(), &actions, &hints, -1);
    ++m_unanswered;
    call_async(m_bus.get(), m_cancellable.get(), server_call("Notify", parameters, "(u)"),
        [this, replaces, shown = ShownNotification{conversation, notification.launch_link},
            done = std::move(post.done)](
            GVariant* reply, const GError* error) { notified(replaces, shown, done, reply, error); });
}

void GdbusNotifier::notified(std::uint32_t replaces, const ShownNotification& shown,
    const std::vector<PostResult>& done, GVariant* reply, const GError* error)
{
    --m_unanswered;
    Posted posted;
    std::uint32_t id = 0;
    if (!reply) {
        posted.error = dbus_error_text(error);
    } else {
        g_variant_get(reply, "(u)", &id);
        if (shown.conversation && m_inFlight.count(*shown.conversation)
            && m_inFlight.at(*shown.conversation).withdrawn) {
            // Read while the server was still answering: it goes at once.
            close(id);
            posted.in_place = true;
        } else {
            // Still in the book, the replaced notification was on screen when this one took
            // its place; a closed one's id only names a new pop-up.
            posted.in_place = replaces != 0 && m_book.find(replaces) != nullptr;
            m_book.shown(id, shown);
        }
        const auto early = std::find_if(
            m_earlyReplies.begin(), m_earlyReplies.end(), [id](const auto& entry) { return entry.first == id; });
        if (early != m_earlyReplies.end()) {
            const auto text = early->second;
            m_earlyReplies.erase(early);
            hand_reply(shown.conversation, text);
        }
    }
    if (m_unanswered == 0)
        m_earlyReplies.clear();
    for (const auto& caller : done)
        caller(posted);
    answered(shown.conversation);
}

void GdbusNotifier::answered(const std::optional<std::string>& conversation)
{
    if (!conversation)
        return;
    const auto flying = m_inFlight.find(*conversation);
    if (flying == m_inFlight.end())
        return;
    auto next = std::move(flying->second.next);
    m_inFlight.erase(flying);
    if (next)
        submit(std::move(*next));
}

void GdbusNotifier::withdraw(const std::optional<std::string>& conversation)
{
    std::optional<std::string> key;
    if (conversation)
        key = conversation_key(*conversation);
    for (auto& [flying_key, flying] : m_inFlight) {
        if (key && flying_key != *key)
            continue;
        flying.withdrawn = true;
        // A read conversation's waiting text is not shown any more: no pop-up, no chime.
        if (auto next = std::exchange(flying.next, std::nullopt))
            for (const auto& caller : next->done)
                caller(Posted{std::nullopt, true});
    }
    for (const auto id : m_book.take(key))
        close(id);
}

void GdbusNotifier::close(std::uint32_t id)
{
    // One the server closed meanwhile answers with an error; nothing is left to do either way.
    call_no_reply(m_bus.get(), server_call("CloseNotification", g_variant_new("(u)", id), nullptr));
}

void GdbusNotifier::on_properties_changed(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const gchar* interface = nullptr;
    GVariant* raw_changed = nullptr;
    const gchar** invalidated = nullptr;
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &raw_changed, &invalidated);
    const auto changed = take_variant(raw_changed);
    const std::unique_ptr<const gchar*, GFree> owned_invalidated(invalidated);
    if (std::string_view(interface) != kInterface)
        return;
    if (const auto inhibited = take_variant(g_variant_lookup_value(changed.get(), kInhibited, nullptr))) {
        auto status = m_status;
        status.inhibited = boxed_bool(inhibited.get());
        set_status(status, false);
        return;
    }
    for (auto** name = invalidated; name && *name; ++name)
        if (std::string_view(*name) == kInhibited) {
            learn(false);
            return;
        }
}

void GdbusNotifier::on_activation_token(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;
    std::uint32_t id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    m_book.handed_token(id, token);
}

void GdbusNotifier::on_action_invoked(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;
    std::uint32_t id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto* shown = m_book.find(id);
    if (!shown || std::string_view(action) != "default")
        return;
    const auto link = shown->link;
    const auto conversation = shown->conversation;
    const auto token = m_book.token(id);
    // The conversation is being opened: its other notifications are read too. The clicked one
    // goes with them, for a server that keeps clicked notifications.
    if (conversation)
        withdraw(conversation);
    else
        m_book.closed(id);
    if (m_handlers.on_click)
        m_handlers.on_click(link, token);
}

void GdbusNotifier::on_notification_replied(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;
    std::uint32_t id = 0;
    const gchar* text = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &text);
    // Also for a notification closed meanwhile: the agent typed the reply into it.
    if (const auto conversation = m_book.reply_target(id)) {
        hand_reply(*conversation, text);
        return;
    }
    // Its Notify answer is still on its way; a few such replies are plenty.
    constexpr std::size_t kEarlyRepliesKept = 16;
    if (m_unanswered > 0 && m_earlyReplies.size() < kEarlyRepliesKept)
        m_earlyReplies.emplace_back(id, text);
}

void GdbusNotifier::hand_reply(const std::optional<std::string>& conversation, const std::string& text)
{
    if (m_handlers.on_reply)
        m_handlers.on_reply(conversation, text);
}

void GdbusNotifier::on_notification_closed(GVariant* parameters)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
        return;
    std::uint32_t id = 0;
    std::uint32_t reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    m_book.closed(id);
}

} // namespace quillmere::platform

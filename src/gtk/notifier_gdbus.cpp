/*
 * Carries the calls of NotificationFlow to the notification server and brings answers and signals
 * back to it. The constructor subscribes to the signals first and then starts the flow with the
 * callbacks bus() builds. Each question goes out as an asynchronous D-Bus call whose completion
 * calls the matching method of m_flow. Those completions capture the notifier itself, so they
 * share one cancellable that the destructor cancels. Replies and signal bodies are unpacked here,
 * and the flow sees only plain C++ values.
 */
#include "gtk/notifier_gdbus.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillmere::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kInhibited = "Inhibited";

// Addresses the bus daemon itself, not the notification server, so the question can be answered
// while no server is running.
MethodCall bus_call(const char* method, GVariant* parameters, const char* reply_type)
{
    return {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        G_VARIANT_TYPE(reply_type)};
}

// The strings of a reply "(as)"; none for an error.
std::vector<std::string> strings_of(GVariant* reply)
{
    std::vector<std::string> out;
    if (!reply)
        return out;
    // The "as" format allocates an iterator that has to be freed here. "&s" only borrows each
    // string from the reply, so the vector stores copies that outlive it.
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const gchar* text = nullptr;
    while (g_variant_iter_next(iter, "&s", &text))
        out.emplace_back(text);
    g_variant_iter_free(iter);
    return out;
}

// A boolean in a variant, boxed once more or not (a property's value); false for anything else.
bool boxed_bool(GVariant* value)
{
    if (!value)
        return false;
    // Both shapes occur: the "(v)" reply of Get still holds the variant box, while
    // g_variant_lookup_value has already removed it. Each branch yields a reference of its own, so
    // the result is released the same way in either case.
    const auto inner = take_variant(
        g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(value) : g_variant_ref(value));
    return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner.get());
}

// Builds the argument tuple of Notify. g_variant_new consumes both builders, so neither is cleared
// here, and the tuple comes back as a floating reference for the call to take.
GVariant* notify_parameters(const NotifyCall& call)
{
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : call.actions)
        g_variant_builder_add(&actions, "s", action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : call.hints) {
        auto* boxed = std::holds_alternative<bool>(value) ? g_variant_new_boolean(std::get<bool>(value))
                                                          : g_variant_new_string(std::get<std::string>(value).c_str());
        g_variant_builder_add(&hints, "{sv}", name.c_str(), boxed);
    }
    return g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), call.replaces, call.app_icon.c_str(),
        call.summary.c_str(), call.body.c_str(), &actions, &hints, -1);
}

// The (us) of the server's id signals; false for another signature.
bool id_and_text(GVariant* parameters, std::uint32_t& id, std::string& text)
{
    // g_variant_get requires a format that matches the value, so the type is checked before
    // unpacking. The text is borrowed from the parameters and copied into the caller's string.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return false;
    const gchar* raw = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &raw);
    text = raw;
    return true;
}

} // namespace

GdbusNotifier::GdbusNotifier(
    GDBusConnection* session, std::string app_name, std::string identifier, NotifierHandlers handlers)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(session))), m_cancellable(g_cancellable_new()),
      m_flow(std::move(app_name), std::move(identifier), std::move(handlers))
{
    // A null arg0 leaves the first argument unmatched. The subscriptions live in m_signals, the
    // last member, so they are destroyed before the flow their handlers call.
    auto watch = [this](const char* sender, const char* interface, const char* member, const char* path,
                     const char* arg0, SignalHandler handler) {
        m_signals.push_back(std::make_unique<SignalSubscription>(
            m_bus.get(), SignalMatch{sender, interface, member, path, arg0}, std::move(handler)));
    };
    // Naming the service makes only the name's current owner's signals count.
    auto with_text
        = [this, watch](const char* member, void (NotificationFlow::*take)(std::uint32_t, const std::string&)) {
              watch(kService, kInterface, member, kPath, nullptr, [this, take](GVariant* parameters) {
                  std::uint32_t id = 0;
                  std::string text;
                  if (id_and_text(parameters, id, text))
                      (m_flow.*take)(id, text);
              });
          };
    with_text("ActivationToken", &NotificationFlow::activation_token);
    with_text("ActionInvoked", &NotificationFlow::action_invoked);
    with_text("NotificationReplied", &NotificationFlow::replied);
    watch(kService, kInterface, "NotificationClosed", kPath, nullptr, [this](GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
            return;
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        // Only the id goes on; the flow is not told why the notification closed.
        g_variant_get(parameters, "(uu)", &id, &reason);
        m_flow.closed(id);
    });
    watch(kService, kProperties, "PropertiesChanged", kPath, nullptr,
        [this](GVariant* parameters) { properties_changed(parameters); });
    // Matching arg0 against the service name leaves out owner changes of other names on the bus.
    watch("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kService,
        [this](GVariant*) { m_flow.owner_changed(); });
    // Has to come last: with the subscriptions already in place, no signal that follows the flow's
    // first calls is missed.
    m_flow.start(bus());
}

GdbusNotifier::~GdbusNotifier()
{
    // Runs before any member is destroyed, so m_flow still exists when the pending calls are
    // cancelled.
    g_cancellable_cancel(m_cancellable.get());
}

// The callbacks hold raw pointers to the connection and the cancellable. Both members are declared
// before m_flow and so outlive it. Tickets and serials are handed back unchanged with the answer,
// which lets the flow match it to its question.
NotificationBus GdbusNotifier::bus()
{
    auto* bus = m_bus.get();
    auto* cancellable = m_cancellable.get();
    NotificationBus calls;
    calls.ask_capabilities = [this, bus, cancellable] {
        call_async(bus, cancellable, {kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)")},
            [this](GVariant* reply, const GError*) { m_flow.capabilities(strings_of(reply)); });
    };
    calls.notify = [this, bus, cancellable](const NotifyCall& call, std::uint64_t ticket) {
        call_async(bus, cancellable,
            {kService, kPath, kInterface, "Notify", notify_parameters(call), G_VARIANT_TYPE("(u)")},
            [this, ticket](GVariant* reply, const GError* error) {
                // A failed call reports no id and the error's text; a successful one reports the
                // server's id and an empty text.
                if (!reply) {
                    m_flow.notified(ticket, std::nullopt, dbus_error_text(error));
                    return;
                }
                std::uint32_t id = 0;
                g_variant_get(reply, "(u)", &id);
                m_flow.notified(ticket, id, {});
            });
    };
    // Captures no `this` and takes no cancellable, because no answer comes back to the notifier.
    calls.close = [bus](std::uint32_t id) {
        // One the server closed meanwhile answers with an error; nothing is left to do either way.
        call_no_reply(bus, {kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id)});
    };
    calls.ask_running = [this, bus, cancellable](unsigned serial) {
        call_async(bus, cancellable, bus_call("NameHasOwner", g_variant_new("(s)", kService), "(b)"),
            [this, serial](GVariant* reply, const GError*) {
                gboolean owned = FALSE;
                // An error leaves `owned` false, so a failed question counts as "not running".
                if (reply)
                    g_variant_get(reply, "(b)", &owned);
                m_flow.running(serial, owned != FALSE);
            });
    };
    // Lists the names the bus can start on demand, so a server that is not running yet can still
    // be found. An error gives an empty list and hence false.
    calls.ask_activatable = [this, bus, cancellable](unsigned serial) {
        call_async(bus, cancellable, bus_call("ListActivatableNames", nullptr, "(as)"),
            [this, serial](GVariant* reply, const GError*) {
                const auto names = strings_of(reply);
                m_flow.activatable(serial, std::find(names.begin(), names.end(), kService) != names.end());
            });
    };
    calls.ask_inhibited = [this, bus, cancellable](unsigned serial) {
        call_async(bus, cancellable,
            {kService, kPath, kProperties, "Get", g_variant_new("(ss)", kInterface, kInhibited), G_VARIANT_TYPE("(v)")},
            [this, serial](GVariant* reply, const GError*) {
                // Child 0 of "(v)" is the boxed value, which boxed_bool opens; an error passes
                // null through and ends as "not inhibited".
                const auto value = take_variant(reply ? g_variant_get_child_value(reply, 0) : nullptr);
                m_flow.inhibited(serial, boxed_bool(value.get()));
            });
    };
    return calls;
}

void GdbusNotifier::properties_changed(GVariant* parameters)
{
    const auto change = properties_change(parameters);
    if (!change || change->interface != kInterface)
        return;
    // A changed property arrives with its new value, which is used directly. An invalidated one
    // arrives by name only, so the flow is told that without a value.
    if (const auto inhibited = take_variant(g_variant_lookup_value(change->changed.get(), kInhibited, nullptr)))
        m_flow.inhibited_changed(boxed_bool(inhibited.get()));
    else if (std::find(change->invalidated.begin(), change->invalidated.end(), kInhibited) != change->invalidated.end())
        m_flow.inhibited_invalidated();
}

} // namespace quillmere::platform

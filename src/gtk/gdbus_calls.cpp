/*
 * Sends D-Bus method calls, turns remote errors and PropertiesChanged parameters into C++ values,
 * and ties signal handlers to a holder. An awaited call travels through GDBus as a heap record
 * with its answer and a reference to the owner's cancellable; the completion callback takes the
 * record back and frees it. That callback checks the cancellable before it runs the answer, so an
 * owner has to cancel before it is destroyed.
 */
#include "gtk/gdbus_calls.h"

#include <utility>

namespace quillmere::platform {
namespace {

struct PendingCall {
    GOwned<GCancellable> cancellable;
    CallAnswer answer;
};

void call_finished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes the record back first, so it is freed on the cancelled path too.
    const std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    GError* raw_error = nullptr;
    const auto reply = take_variant(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GOwnedError error(raw_error);
    // The owner has gone: nothing of it may be touched.
    if (g_cancellable_is_cancelled(pending->cancellable.get()))
        return;
    pending->answer(reply.get(), reply ? nullptr : error.get());
}

} // namespace

void call_async(GDBusConnection* bus, GCancellable* cancellable, MethodCall call, CallAnswer answer)
{
    // The record's own reference keeps the cancellable readable in call_finished after the owner
    // has dropped its own.
    auto* pending = new PendingCall{GOwned<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), std::move(answer)};
    g_dbus_connection_call(bus, call.name, call.path, call.interface, call.method, call.parameters, call.reply_type,
        call.flags, kCallTimeoutMs, cancellable, call_finished, pending);
}

void call_no_reply(GDBusConnection* bus, MethodCall call)
{
    g_dbus_connection_call(bus, call.name, call.path, call.interface, call.method, call.parameters, nullptr, call.flags,
        kCallTimeoutMs, nullptr, nullptr, nullptr);
}

std::string dbus_error_text(const GError* error)
{
    if (!error)
        return "unknown error";
    if (!g_dbus_error_is_remote_error(error))
        return error_text(error);
    const auto name = take_string(g_dbus_error_get_remote_error(error));
    // Stripping edits the message in place, so it works on a copy: the caller's error is const.
    GOwnedError copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    const auto message = error_text(copy.get());
    return message.empty() ? name : name + ": " + message;
}

std::optional<PropertiesChange> properties_change(GVariant* parameters)
{
    // g_variant_get needs a format that fits the value, so another signature is turned away first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return std::nullopt;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    GVariantIter* invalidated = nullptr;
    // "&s" borrows from `parameters`, "@a{sv}" yields a new reference and "as" a heap iterator,
    // hence the three different treatments below.
    g_variant_get(parameters, "(&s@a{sv}as)", &interface, &changed, &invalidated);
    PropertiesChange change{interface, GOwnedVariant(changed), {}};
    const gchar* name = nullptr;
    while (g_variant_iter_next(invalidated, "&s", &name))
        change.invalidated.emplace_back(name);
    g_variant_iter_free(invalidated);
    return change;
}

SignalSubscription::SignalSubscription(GDBusConnection* bus, SignalMatch match, SignalHandler handler)
    : m_bus(G_DBUS_CONNECTION(g_object_ref(bus))), m_handler(std::make_unique<SignalHandler>(std::move(handler)))
{
    m_id = g_dbus_connection_signal_subscribe(
        bus, match.sender, match.interface, match.member, match.path, match.arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer data) { (*static_cast<SignalHandler*>(data))(parameters); },
        m_handler.get(), nullptr);
}

SignalSubscription::~SignalSubscription()
{
    // Runs before the members are destroyed, so the handler is still there until the subscription
    // has ended.
    g_dbus_connection_signal_unsubscribe(m_bus.get(), m_id);
}

} // namespace quillmere::platform

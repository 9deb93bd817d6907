#pragma once
// GDBus as the adapter's peers use it: method calls that never wait on the UI thread and whose
// answers never outlive their owner, and signal subscriptions that end with their holder.

#include "gtk/glib_ptr.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

// The reply of a method call, or its error: exactly one of them is set.
using CallAnswer = std::function<void(GVariant* reply, const GError* error)>;

struct MethodCall {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
    // Floating or not; consumed.
    GVariant* parameters = nullptr;
    const GVariantType* reply_type = nullptr;
    GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE;
};

// A server that hangs must not keep an answer waiting for long.
inline constexpr int kCallTimeoutMs = 10000;

// Sends `call` without waiting; `answer` runs on this thread's main context, unless
// `cancellable` (the owner's, cancelled on its way out) was cancelled before.
void call_async(GDBusConnection* bus, GCancellable* cancellable, MethodCall call, CallAnswer answer);
// Sends `call` expecting no reply.
void call_no_reply(GDBusConnection* bus, MethodCall call);

// A D-Bus error as the bus names it: "org.freedesktop.DBus.Error.ServiceUnknown: The name …".
[[nodiscard]] std::string dbus_error_text(const GError* error);

// org.freedesktop.DBus.Properties.PropertiesChanged as it came.
struct PropertiesChange {
    std::string interface;
    // a{sv}
    GOwnedVariant changed;
    std::vector<std::string> invalidated;
};
// The change a PropertiesChanged signal's parameters tell; none for another signature.
[[nodiscard]] std::optional<PropertiesChange> properties_change(GVariant* parameters);

using SignalHandler = std::function<void(GVariant* parameters)>;

struct SignalMatch {
    // A well-known name: only its current owner's signals count.
    const char* sender;
    const char* interface;
    const char* member;
    const char* path;
    const char* arg0 = nullptr;
};

// Calls `handler` with each matching signal's parameters for as long as it lives.
class SignalSubscription {
public:
    SignalSubscription(GDBusConnection* bus, SignalMatch match, SignalHandler handler);
    ~SignalSubscription();
    SignalSubscription(const SignalSubscription&) = delete;
    SignalSubscription& operator=(const SignalSubscription&) = delete;

private:
    GOwned<GDBusConnection> m_bus;
    // GDBus calls nothing after unsubscribing on this thread, so the holder may own it.
    std::unique_ptr<SignalHandler> m_handler;
    guint m_id = 0;
};

} // namespace quillmere::platform

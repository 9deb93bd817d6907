/*
 * Keeps track of the accessibility flags on the session bus and passes changes to a callback. The
 * constructor subscribes to the service's owner changes and property changes first and only then
 * reads the current values, so a change during the read is still heard. Replies and signals all
 * end in tell(), which compares them with the last status in m_status and drops repeats.
 */
#include "gtk/accessibility_status_gdbus.h"

#include "ports/log.h"

#include <string_view>
#include <utility>

namespace quillmere::platform {
namespace {

constexpr const char* kBusService = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Takes the two flags present in `properties` (a{sv}) into `status`.
void take(GVariant* properties, AssistiveTechStatus& status)
{
    // A flag missing from the dictionary leaves its field as it was, which lets properties_changed
    // apply a partial update.
    gboolean value = FALSE;
    if (g_variant_lookup(properties, "IsEnabled", "b", &value))
        status.active = value != FALSE;
    if (g_variant_lookup(properties, "ScreenReaderEnabled", "b", &value))
        status.screen_reader = value != FALSE;
}

} // namespace

GdbusAccessibilityStatus::GdbusAccessibilityStatus(
    GDBusConnection* session, std::function<void(AssistiveTechStatus)> on_status)
    : m_bus(session ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr), m_cancellable(g_cancellable_new()),
      m_onStatus(std::move(on_status))
{
    if (!m_bus) {
        log::info(log::target::accessibility, "this desktop does not say whether a screen reader runs");
        return;
    }
    m_owner = std::make_unique<SignalSubscription>(m_bus.get(),
        SignalMatch{
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kBusService},
        [this](GVariant* parameters) {
            // The type is checked first because g_variant_get requires a matching format. The "&s"
            // strings are borrowed from `parameters` and last only as long as it does.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
                return;
            const gchar* old_owner = nullptr;
            const gchar* new_owner = nullptr;
            g_variant_get(parameters, "(&s&s&s)", nullptr, &old_owner, &new_owner);
            // An empty old owner means the service has just appeared, so its flags are read; an
            // empty new owner means it has gone, so the default status is told. A handover between
            // two owners does neither.
            if (!*old_owner)
                read();
            else if (!*new_owner)
                tell({});
        });
    m_properties = std::make_unique<SignalSubscription>(m_bus.get(),
        SignalMatch{kBusService, kPropertiesInterface, "PropertiesChanged", kBusPath},
        [this](GVariant* parameters) { properties_changed(parameters); });
    read();
}

GdbusAccessibilityStatus::~GdbusAccessibilityStatus()
{
    // The reply callback in read() holds `this`, so a call still under way is cancelled before the
    // members go.
    g_cancellable_cancel(m_cancellable.get());
}

void GdbusAccessibilityStatus::read()
{
    // Not activated: a desktop without the accessibility bus has no assistive technology running.
    call_async(m_bus.get(), m_cancellable.get(),
        {kBusService, kBusPath, kPropertiesInterface, "GetAll", g_variant_new("(s)", kStatusInterface),
            G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START},
        [this](GVariant* reply, const GError*) {
            // A failed call leaves the default status, which is told like any other answer.
            AssistiveTechStatus status;
            if (reply) {
                const auto properties = take_variant(g_variant_get_child_value(reply, 0));
                take(properties.get(), status);
            }
            tell(status);
        });
}

void GdbusAccessibilityStatus::properties_changed(GVariant* parameters)
{
    const auto change = properties_change(parameters);
    if (!change || change->interface != kStatusInterface)
        return;
    // Invalidated properties come by name without their values, so everything is read again.
    if (!change->invalidated.empty()) {
        read();
        return;
    }
    // The signal may carry just one of the flags; starting from the last status keeps the other.
    auto status = m_status.value_or(AssistiveTechStatus{});
    take(change->changed.get(), status);
    tell(status);
}

void GdbusAccessibilityStatus::tell(const AssistiveTechStatus& status)
{
    // m_status is empty until the first call, so the first status is passed on even if it equals
    // the default.
    if (m_status == status)
        return;
    m_status = status;
    if (m_onStatus)
        m_onStatus(status);
}

} // namespace quillmere::platform

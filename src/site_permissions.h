#pragma once
// What pages may use beyond plain browsing: the microphone, the camera and the screen when
// the dashboard asks and the user allows it (asked once per origin and device, remembered in
// settings.json); nothing else, and nothing for any other origin.

#include "ports/window.h"

#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {
namespace platform {
class App;
class KeyValueStore;
} // namespace platform

inline constexpr std::string_view kSitePermissionsKey = "sitePermissions";
inline constexpr std::string_view kResetPermissionsId = "reset_permissions";

// What an answer is remembered for. Sharing the screen with the computer's sound needs the
// screen and the sound: a "yes" for the screen alone never lets the sound go with it.
enum class Device { Microphone, Camera, Screen, ScreenSound };

// "microphone", "camera", "screen", "screenSound": the keys in settings.json.
[[nodiscard]] std::string_view device_key(Device device);

// The devices a feature uses; none for the features that are never granted.
[[nodiscard]] std::vector<Device> devices_of(platform::WebFeature feature);

struct PermissionVerdict {
    enum Kind { Grant, Deny, Ask } kind = Deny;
    std::vector<Device> ask; // with Ask: the devices without a remembered answer
};

// Only the dashboard's origins may use devices; a remembered "no" for any device the
// feature needs denies it, remembered "yes" for all grants it, else the user is asked.
[[nodiscard]] PermissionVerdict permission_verdict(
    platform::WebFeature feature, bool from_dashboard, const std::function<std::optional<bool>(Device)>& remembered);

struct PermissionQuestion {
    std::string title;
    std::string text;
    std::string allow;
    std::string deny;
};

// The question for `devices`, in English or German ("de").
[[nodiscard]] PermissionQuestion permission_question(
    const std::vector<Device>& devices, std::string_view product, std::string_view language);

// "scheme://host[:port]", the key answers are remembered under.
[[nodiscard]] std::string origin_key(const QUrl& origin);

[[nodiscard]] std::optional<bool> remembered_answer(
    const platform::KeyValueStore& store, std::string_view origin, Device device);
void remember_answer(
    platform::KeyValueStore& store, std::string_view origin, const std::vector<Device>& devices, bool granted);

// Answers one request: at once, or after asking the user.
void handle_permission_request(
    platform::App& app, const QUrl& origin, platform::WebFeature feature, std::function<void(bool granted)> answer);

// Forgets every remembered answer; the next request asks again.
void reset_permissions(platform::App& app);

} // namespace quillmere

/*
 * Decides whether a page may use the microphone, camera or screen, and keeps the user's answers
 * per origin in the settings store. A request goes from handle_permission_request through the
 * feature's devices and their remembered answers to a verdict. Grants and denials are answered at
 * once; otherwise the user is asked, and the reply is remembered before it is passed on. Answers
 * are kept per device, not per feature, so a yes to the camera alone also counts in a later
 * request for microphone and camera.
 */
#include "site_permissions.h"

#include "links.h"
#include "ports/log.h"
#include "ports/app.h"
#include "ports/store.h"
#include "app_state.h"
#include "text.h"
#include "url.h"

#include <algorithm>

namespace quillmere {
namespace {

using platform::WebFeature;

// For the log lines only; the text the user sees comes from permission_question.
std::string feature_name(WebFeature feature)
{
    switch (feature) {
    case WebFeature::Microphone:
        return "microphone";
    case WebFeature::Camera:
        return "camera";
    case WebFeature::MicrophoneAndCamera:
        return "microphone and camera";
    case WebFeature::Screen:
        return "screen";
    case WebFeature::ScreenWithAudio:
        return "screen with sound";
    case WebFeature::Notifications:
        return "notifications";
    case WebFeature::Location:
        return "location";
    case WebFeature::PointerLock:
        return "pointer lock";
    }
    return "feature";
}

bool has(const std::vector<Device>& devices, Device device)
{
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

} // namespace

// These strings are also the keys under which answers are stored: after changing one, earlier
// answers for that device are no longer found and the user is asked again.
std::string_view device_key(Device device)
{
    switch (device) {
    case Device::Microphone:
        return "microphone";
    case Device::Camera:
        return "camera";
    case Device::Screen:
        return "screen";
    case Device::ScreenSound:
        return "screenSound";
    }
    return "device";
}

// An empty list means there is nothing to ask about, and permission_verdict then refuses the
// feature without a question.
std::vector<Device> devices_of(WebFeature feature)
{
    switch (feature) {
    case WebFeature::Microphone:
        return {Device::Microphone};
    case WebFeature::Camera:
        return {Device::Camera};
    case WebFeature::MicrophoneAndCamera:
        return {Device::Microphone, Device::Camera};
    case WebFeature::Screen:
        return {Device::Screen};
    case WebFeature::ScreenWithAudio:
        return {Device::Screen, Device::ScreenSound};
    case WebFeature::Notifications: // the dashboard notifies through the shell's own command
    case WebFeature::Location:
    case WebFeature::PointerLock:
        return {};
    }
    return {};
}

// Starts from a grant and weakens it device by device. For microphone and camera, with the
// microphone allowed and the camera unanswered, the result is Ask with the camera alone; with the
// camera refused it is a denial, whatever the microphone's answer.
PermissionVerdict permission_verdict(
    WebFeature feature, bool from_dashboard, const std::function<std::optional<bool>(Device)>& remembered)
{
    const auto devices = devices_of(feature);
    // The default-constructed verdict stands for the denial here and in the loop, so its default
    // kind must stay that.
    if (devices.empty() || !from_dashboard)
        return {};
    PermissionVerdict verdict{PermissionVerdict::Grant, {}};
    for (const auto device : devices) {
        const auto answer = remembered(device);
        // One remembered no settles the whole request, so the user is not asked about its other
        // devices.
        if (answer && !*answer)
            return {};
        if (!answer)
            verdict.ask.push_back(device);
    }
    if (!verdict.ask.empty())
        verdict.kind = PermissionVerdict::Ask;
    return verdict;
}

PermissionQuestion permission_question(
    const std::vector<Device>& devices, std::string_view product, std::string_view language)
{
    // Only the exact code "de" selects German; any other language gets English.
    const bool de = language == "de";
    const auto name = std::string(product.empty() ? std::string_view("Quillmere") : product);
    PermissionQuestion question{name, {}, de ? "Erlauben" : "Allow", de ? "Nicht erlauben" : "Don't Allow"};
    // The sound is named whenever it is asked about, also when the screen alone was allowed before.
    if (has(devices, Device::ScreenSound)) {
        question.text = de ? name
                + " erlauben, Ihren Bildschirm mit Ton zu teilen?\nGeteilt wird der ganze "
                  "Bildschirm mit allem, was der Computer abspielt."
                           : "Allow " + name
                + " to share your screen with its sound?\nThe whole screen is shared, "
                  "with everything the computer plays.";
        return question;
    }
    if (has(devices, Device::Screen)) {
        question.text = de ? name + " erlauben, Ihren Bildschirm zu teilen?\nGeteilt wird der ganze Bildschirm."
                           : "Allow " + name + " to share your screen?\nThe whole screen is shared.";
        return question;
    }
    const bool microphone = has(devices, Device::Microphone);
    const bool camera = has(devices, Device::Camera);
    // An empty list would read as the microphone here, so callers must pass at least one device;
    // an Ask verdict has one by construction.
    const char* what = de ? (microphone && camera ? "Ihr Mikrofon und Ihre Kamera"
                               : camera           ? "Ihre Kamera"
                                                  : "Ihr Mikrofon")
                          : (microphone && camera ? "your microphone and camera"
                                  : camera        ? "your camera"
                                                  : "your microphone");
    question.text = de ? name + " erlauben, " + what + " zu verwenden?" : "Allow " + name + " to use " + what + "?";
    return question;
}

// Reading and storing must use the same form of the origin, or a stored answer is not found again.
std::string origin_key(const QUrl& origin)
{
    return origin_text(origin);
}

// Nothing means "no usable answer", which leads to a question. A missing origin, a missing device
// and a value of the wrong type all end there, so a damaged entry is read neither as a yes nor as
// a no.
std::optional<bool> remembered_answer(const platform::KeyValueStore& store, std::string_view origin, Device device)
{
    const auto all = store.get(kSitePermissionsKey);
    if (!all || !all->is_object())
        return std::nullopt;
    const auto site = all->find(std::string(origin));
    if (site == all->end() || !site->is_object())
        return std::nullopt;
    const auto answer = site->find(std::string(device_key(device)));
    if (answer == site->end() || !answer->is_boolean())
        return std::nullopt;
    return answer->get<bool>();
}

// Merges into what is stored: other sites, and this site's devices not in the list, keep their
// answers. The caller has to save the store afterwards.
void remember_answer(
    platform::KeyValueStore& store, std::string_view origin, const std::vector<Device>& devices, bool granted)
{
    auto all = store.get(kSitePermissionsKey).value_or(nlohmann::json::object());
    // Indexing by name throws on a JSON value such as a string or an array, so a damaged one is
    // replaced first.
    if (!all.is_object())
        all = nlohmann::json::object();
    auto& site = all[std::string(origin)];
    // An origin seen for the first time has just been inserted as null, so this also creates its
    // entry.
    if (!site.is_object())
        site = nlohmann::json::object();
    for (const auto device : devices)
        site[std::string(device_key(device))] = granted;
    store.set(kSitePermissionsKey, std::move(all));
}

void handle_permission_request(
    platform::App& app, const QUrl& origin, WebFeature feature, std::function<void(bool granted)> answer)
{
    const auto* state = app.state();
    // Without a state no origin counts as the dashboard, and the request is denied.
    const bool from_dashboard = state && NavigationPolicy::from(state->config).is_dashboard(origin);
    const auto key = origin_key(origin);
    const auto store = app.open_store(kSettingsFile);
    // If the store cannot be opened, each device counts as unanswered: the dashboard's request
    // leads to a question, not to a silent grant.
    const auto verdict = permission_verdict(feature, from_dashboard,
        [&](Device device) { return store ? remembered_answer(*store, key, device) : std::nullopt; });
    if (verdict.kind != PermissionVerdict::Ask) {
        const bool granted = verdict.kind == PermissionVerdict::Grant;
        log::debug(log::target::window, "{} for {} → {}", feature_name(feature), key, granted ? "allowed" : "denied");
        answer(granted);
        return;
    }
    const auto question = permission_question(verdict.ask, app.config().product(), ui_language(app.ui_languages()));
    log::debug(log::target::window, "{} for {} → asking the user", feature_name(feature), key);
    // The callback keeps copies of the key and the devices but only a reference to the app, which
    // must outlive the question. It remembers just the devices that were asked about; the others
    // have their answers already.
    app.ask(question.title, question.text, question.allow, question.deny,
        [&app, key, devices = verdict.ask, feature, answer = std::move(answer)](bool allowed) {
            // Remembering may fail without changing the outcome: the user's choice still reaches
            // the page below.
            if (auto store = app.open_store(kSettingsFile)) {
                remember_answer(*store, key, devices, allowed);
                if (auto error = store->save())
                    log::warn(log::target::window, "cannot save {}: {}", kSettingsFile, *error);
            }
            log::info(log::target::window, "{} for {} → {} by the user", feature_name(feature), key,
                allowed ? "allowed" : "denied");
            answer(allowed);
        });
}

void reset_permissions(platform::App& app)
{
    if (auto store = app.open_store(kSettingsFile)) {
        // Replaces the whole map, so refusals are forgotten along with grants.
        store->set(kSitePermissionsKey, nlohmann::json::object());
        if (auto error = store->save())
            log::warn(log::target::menu, "cannot save {}: {}", kSettingsFile, *error);
    }
    log::info(log::target::menu, "permissions reset: every site asks again");
}

} // namespace quillmere

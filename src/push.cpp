/*
 * Turns the push state into a JSON record for the page and for a file. announce_push() and
 * write_push_snapshot() both get it from push_registration(), which reads the app's PushRecord and
 * has push_snapshot() build the fields, so both show the same record. start_push() reports push as
 * unavailable without touching that state.
 */
#include "push.h"

#include "config.h"
#include "ports/log.h"
#include "ports/app.h"
#include "guarded.h"
#include "module_state.h"
#include "links.h"
#include "trace.h"
#include "ports/window.h"

#include <QFile>

namespace quillmere {
namespace {

struct PushRecord {
    Guarded<PushState> state{PushUnavailable{}};
};

std::string_view state_text(const PushState& state)
{
    return std::visit(
        [](const auto& variant) -> std::string_view {
            using T = std::decay_t<decltype(variant)>;
            // The last branch takes whatever is not named above it, so an alternative added to
            // PushState would read "unavailable" until it has a branch of its own.
            if constexpr (std::is_same_v<T, PushPending>)
                return "pending";
            else if constexpr (std::is_same_v<T, PushRegistered>)
                return "registered";
            else if constexpr (std::is_same_v<T, PushFailed>)
                return "failed";
            else
                return "unavailable";
        },
        state);
}

} // namespace

nlohmann::ordered_json push_snapshot(const PushState& state, std::string_view bundle_id)
{
    // Pending and unavailable consist of this field alone.
    nlohmann::ordered_json out{{"state", state_text(state)}};
    if (const auto* registered = std::get_if<PushRegistered>(&state)) {
        out["token"] = registered->token;
        out["bundleId"] = bundle_id;
        out["environment"] = registered->environment;
    } else if (const auto* failed = std::get_if<PushFailed>(&state)) {
        out["error"] = failed->error;
    }
    return out;
}

nlohmann::ordered_json push_registration(platform::App& app)
{
    const auto* record = state_of<PushRecord>(app);
    // Without a record the answer is a default PushState, which holds the variant's first
    // alternative, PushUnavailable; the order of the alternatives matters here.
    return push_snapshot(record ? record->state.get() : PushState{}, app.config().identifier);
}

void start_push(platform::App&)
{
    log::info(log::target::push,
        "push: not available in this build (signed without the push entitlement, or not an app bundle)");
    trace::trace_event(trace::kShell, "push", {{"state", "unavailable"}});
}

void announce_push(platform::App& app)
{
    dispatch_to_dashboard(app, kPushEvent, push_registration(app));
}

void write_push_snapshot(platform::App& app, const std::string& path)
{
    // Invalid UTF-8 in a field is replaced, where the default handler would make dump() throw.
    const auto text = push_registration(app).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    QFile file(QString::fromStdString(path));
    // An existing file is overwritten, and a write that takes fewer bytes than the text has counts
    // as failed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        log::warn(log::target::push, "push: cannot write {}: {}", path, file.errorString().toStdString());
        return;
    }
    log::info(log::target::push, "push: registration written to {}", path);
}

} // namespace quillmere

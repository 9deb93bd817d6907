/*
 * Reads the configuration's shortened intervals into a Timings value. A table pairs each JSON key
 * with the member it fills, and one range check serves both the single values and the list of
 * renderer waits. Values gather in a working copy that starts from the production defaults, and
 * the caller's object is assigned only after the whole section has passed. The first bad entry
 * ends the reading with a message that names its key.
 */
#include "timings_config.h"

#include "text.h"

#include <array>
#include <string_view>
#include <utility>

namespace quillmere {

namespace {

using Field = std::pair<std::string_view, int Timings::*>;

// A key absent from this table is refused as unknown, so a new interval in Timings needs its line
// here before a configuration can set it. The renderer waits are an array rather than an int and
// so are handled apart.
constexpr std::array kFields{
    Field{"firstAnswerWaitMs", &Timings::first_answer_wait_ms},
    Field{"startPageRetryMs", &Timings::start_page_retry_ms},
    Field{"startPageRetryMaxMs", &Timings::start_page_retry_max_ms},
    Field{"startPageCheckMs", &Timings::start_page_check_ms},
    Field{"retryAfterCapMs", &Timings::retry_after_cap_ms},
    Field{"homeCheckLimitMs", &Timings::home_check_limit_ms},
    Field{"pingIntervalMs", &Timings::ping_interval_ms},
    Field{"wakeAnswerMs", &Timings::wake_answer_ms},
    Field{"rendererLossWindowMs", &Timings::renderer_loss_window_ms},
    Field{"firstUpdateCheckMs", &Timings::first_update_check_ms},
    Field{"updateCheckPauseMs", &Timings::update_check_pause_ms},
    Field{"manifestLimitMs", &Timings::manifest_limit_ms},
    Field{"downloadStallMs", &Timings::download_stall_ms},
    Field{"installAnnounceDelayMs", &Timings::install_announce_delay_ms},
    Field{"installAnnounceLimitMs", &Timings::install_announce_limit_ms},
    Field{"handoverConnectMs", &Timings::handover_connect_ms},
    Field{"handoverAnswerMs", &Timings::handover_answer_ms},
    Field{"replyFirstRetryMs", &Timings::reply_first_retry_ms},
    Field{"replyLongestRetryMs", &Timings::reply_longest_retry_ms},
    Field{"testNotificationDelayMs", &Timings::test_notification_delay_ms},
    Field{"secretLookupLimitMs", &Timings::secret_lookup_limit_ms},
    Field{"secretStoreLimitMs", &Timings::secret_store_limit_ms},
};
constexpr std::string_view kRendererWaits = "rendererWaitsMs";

// `value` as a shortened `production`, or nothing.
std::optional<int> shortened(const nlohmann::json& value, int production)
{
    // The type test has to come first, because get throws on a string or an object. A fraction
    // such as 5.0 is refused too, as it is not stored as an integer.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > production)
        return std::nullopt;
    // Fits an int, since it is at most `production`, which is one.
    return value.get<int>();
}

} // namespace

std::optional<std::string> read_timings(const nlohmann::json& section, Timings& out)
{
    if (!section.is_object())
        return "timings is not an object";
    const Timings production;
    // Limits are taken from `production` and results go to `read`, so one entry never changes the
    // limit of another.
    Timings read = production;
    // Named, not bound: clang 14 takes no structured binding into a lambda.
    for (const auto& item : section.items()) {
        const std::string key = item.key();
        const auto& value = item.value();
        const auto why = format("timings.{} is not a whole number of milliseconds", key);
        if (key == kRendererWaits) {
            // The list is all or nothing: a shorter one does not leave the remaining waits at
            // their defaults.
            if (!value.is_array() || value.size() != read.renderer_waits_ms.size())
                return format("timings.{} is not a list of {} waits", key, read.renderer_waits_ms.size());
            for (std::size_t i = 0; i < read.renderer_waits_ms.size(); ++i) {
                const auto wait = shortened(value[i], production.renderer_waits_ms[i]);
                if (!wait)
                    return format("{} from 1 to {} at {}", why, production.renderer_waits_ms[i], i);
                read.renderer_waits_ms[i] = *wait;
            }
            continue;
        }
        const auto field = std::find_if(kFields.begin(), kFields.end(), [&](const Field& f) { return f.first == key; });
        if (field == kFields.end())
            return format("timings.{} is not a known interval", key);
        // The same member pointer picks the limit from `production` here and the target in `read`
        // below.
        const auto ms = shortened(value, production.*field->second);
        if (!ms)
            return format("{} from 1 to {}", why, production.*field->second);
        read.*field->second = *ms;
    }
    // An early return above leaves `out` as it was. On success it is replaced whole, so intervals
    // the section does not name get their production values, whatever `out` held before.
    out = read;
    return std::nullopt;
}

} // namespace quillmere

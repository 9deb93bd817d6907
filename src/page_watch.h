#pragma once
// A dashboard stuck in a script (an endless loop) shows nothing new and sends no
// notifications, yet its window looks alive. The shell pings the page every few seconds; when
// it has not answered for about 15 s it asks the user whether to reload it (window shown) or
// reloads it at once (window hidden). An answer before then closes the question.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere {
namespace platform {
class App;
}

// Pings (one every ping_interval_ms of the timings) without an answer before the page counts as
// not responding: 15 s.
inline constexpr int kUnansweredPings = 3;

struct PageWatch {
    // The ping in flight, if any, and how many intervals it has gone unanswered.
    std::uint64_t serial = 0;
    bool in_flight = false;
    int unanswered = 0;
    // Closes the open "not responding" question; empty while none is open.
    std::function<void()> withdraw_question;
};

struct UnresponsiveQuestion {
    std::string text;
    std::string wait;
    std::string reload;
};
// The question in the user's language ("de" or "en").
[[nodiscard]] UnresponsiveQuestion unresponsive_question(std::string_view language);

// A new document is loading: a ping to the old one may never be answered, and counts no more.
void page_watch_new_document(platform::App& app);

// Starts the pings; they go on for as long as the shell runs, and only reach a loaded dashboard.
void start_page_watch(platform::App& app);

} // namespace quillmere

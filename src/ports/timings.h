#pragma once
// Every interval the shell waits out, in one record: the values below are the production ones.
// A test build may shorten any of them in its compiled-in configuration ("timings"), never
// lengthen one; the core and the adapters read them from here and nowhere else.

#include <array>

namespace quillmere::platform {

struct Timings {
    // The dashboard's first load: how long it may go without an answer before the start page shows.
    int first_answer_wait_ms = 3000;
    // The start page's pause before a check: this much more after each failed one, up to the maximum.
    int start_page_retry_ms = 5000;
    int start_page_retry_max_ms = 30'000;
    // How long the start page gives one check of the dashboard before it counts as failed.
    int start_page_check_ms = 8000;
    // The longest a server's Retry-After may hold the start page back.
    int retry_after_cap_ms = 120'000;
    // How long the shell's own check of the dashboard's home may take.
    int home_check_limit_ms = 7000;
    // The page is pinged this often; three unanswered pings count as not responding.
    int ping_interval_ms = 5000;
    // How long a page loaded before a wake-up gets to answer.
    int wake_answer_ms = 3000;
    // Losses of the page's renderer within this window lengthen the pause before the next load:
    // none after the first loss, then these (the last for every later one).
    int renderer_loss_window_ms = 60'000;
    std::array<int, 3> renderer_waits_ms{3000, 10'000, 30'000};
    // Update checks: the first after start, then this long after each has ended.
    int first_update_check_ms = 15'000;
    int update_check_pause_ms = 6 * 60 * 60 * 1000;
    int manifest_limit_ms = 30'000;
    // A download is given up after this long without a byte.
    int download_stall_ms = 60'000;
    // The install announcement: how long after start, and how long it may take.
    int install_announce_delay_ms = 8000;
    int install_announce_limit_ms = 20'000;
    // A second launch: how long it tries to reach the running shell, and to hear its answer.
    int handover_connect_ms = 8000;
    int handover_answer_ms = 20'000;
    // Notification replies waiting for the dashboard's router: the first pause, doubling up to the longest.
    int reply_first_retry_ms = 250;
    int reply_longest_retry_ms = 4000;
    // "--test-notification" shows its notification this long after the launch.
    int test_notification_delay_ms = 2000;
    // The desktop's secret store: how long a lookup or removal may go unanswered, and storing,
    // which may first wait for the user to create or unlock the keyring.
    int secret_lookup_limit_ms = 5000;
    int secret_store_limit_ms = 50'000;
};

} // namespace quillmere::platform

/*
 * Replaces each platform service with an object that records what the shell asks and answers from
 * fields the test sets beforehand. FakeApp owns the services and hands them out through the
 * platform interface; the windows it creates write into its call list, so the order of calls
 * across app and windows can be checked. Answers normally come before the call returns. Fakes with
 * a `hold` or `stuck` switch keep the callbacks instead, and the test runs them to play a slow or
 * silent platform. Preset errors stay in force until the test clears them.
 */
#pragma once
// A recording stand-in for the platform, so the shell's logic runs without a display.

#include "commands.h"
#include "config.h"
#include "ports/log.h"
#include "ports/app.h"
#include "shared/file_store.h"
#include "shared/folder_files.h"
#include "shared/http_body.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// A window made of plain fields: each setter changes its field and adds a line to the app's call
// list. Fields can also be set directly by a test, which records nothing.
class FakeWindow final : public platform::Window {
public:
    // Keeps a reference to the app's call list, which must outlive the window.
    FakeWindow(std::string label, std::vector<std::string>& calls) : m_label(std::move(label)), m_calls(calls) { }

    [[nodiscard]] std::string label() const override { return m_label; }
    void show() override { visible = true, record("show"); }
    void hide() override { visible = false, record("hide"); }
    void minimize() override { minimized = true, record("minimize"); }
    void unminimize() override { minimized = false, record("unminimize"); }
    // Neither shows nor unminimizes the window. No method here clears the focus again, so a test
    // that needs an unfocused window resets the field itself.
    void set_focus() override { focused = true, record("set_focus"); }
    [[nodiscard]] bool is_visible() const override { return visible; }
    [[nodiscard]] bool is_minimized() const override { return minimized; }
    [[nodiscard]] bool is_focused() const override { return focused; }
    void set_webview_visible(bool value) override
    {
        webview_visible = value;
        record(value ? "webview_visible(true)" : "webview_visible(false)");
    }
    void eval(const std::string& script) override
    {
        // Scripts from eval and evaluate share this list in order; the call list just names the
        // method, without the script.
        scripts.push_back(script);
        record("eval");
    }
    // Answered at once with `evaluates_to`, unless `stuck` holds the answer back.
    void evaluate(const std::string& script, std::function<void(bool)> answered) override
    {
        scripts.push_back(script);
        record("evaluate");
        // The script is already recorded at this point, so a test sees what was asked even while
        // the answer is held back.
        if (stuck)
            held_evaluations.push_back(std::move(answered));
        else
            answered(evaluates_to);
    }
    void dispatch(const std::string& event, const nlohmann::json& detail) override
    {
        // The detail is kept here alone; the call list gets the event's name.
        events.emplace_back(event, detail);
        record("dispatch(" + event + ")");
    }
    void set_zoom(double factor) override
    {
        // Stores the factor as given, without clamping, so a test sees the exact value the shell
        // passed.
        zoom = factor;
        record("set_zoom");
    }
    void reload() override { record("reload"); }
    void navigate(const QUrl& url) override
    {
        current_url = url;
        record("navigate(" + url.toString().toStdString() + ")");
    }
    void set_error_pages(bool shown) override
    {
        error_pages = shown;
        record(shown ? "error_pages(true)" : "error_pages(false)");
    }
    void print(std::function<void(std::optional<std::string>)> done) override
    {
        record("print");
        // Answers before returning; an unset `print_error` is passed on as no error.
        done(print_error);
    }
    [[nodiscard]] QUrl url() const override { return current_url; }
    // Answered at once unless a test holds the answers back (a page stuck in a script).
    void ping(std::function<void()> answered) override
    {
        record("ping");
        if (stuck)
            held_pings.push_back(std::move(answered));
        else
            answered();
    }
    void end_renderer() override { record("end_renderer"); }

    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool webview_visible = true;
    bool error_pages = true;
    double zoom = 1.0;
    QUrl current_url;
    std::optional<std::string> print_error;
    // Holds back the answers of both ping and evaluate. Clearing it does not release those already
    // held; the test has to call them from the two lists.
    bool stuck = false;
    std::vector<std::function<void()>> held_pings;
    bool evaluates_to = true;
    std::vector<std::function<void(bool)>> held_evaluations;
    std::vector<std::string> scripts;
    // Every event dispatched, with its detail, in order.
    std::vector<std::pair<std::string, nlohmann::json>> events;
    platform::WindowOptions options;
    // The callbacks the shell passed to create_window. A test calls them to play the platform's
    // part; they are empty for a window from add_main_window.
    platform::WindowHandlers handlers;

private:
    // Prefixes the label, so showing the main window is recorded as "main.show".
    void record(const std::string& what) { m_calls.push_back(m_label + "." + what); }
    std::string m_label;
    std::vector<std::string>& m_calls;
};

// Records every notification and withdrawal; each post fails with `error` when it is set and
// counts as changed in place with `in_place`.
class FakeNotifier final : public platform::Notifier {
public:
    void post(const platform::DesktopNotification& notification, platform::PostResult done) override
    {
        // Recorded before the answer, so failed posts are in the list as well.
        posted.push_back(notification);
        done(platform::Posted{error, in_place});
    }
    // An unset conversation is recorded as it came, so a test can tell it from the withdrawal of a
    // single conversation.
    void withdraw(const std::optional<std::string>& conversation) override { withdrawn.push_back(conversation); }
    [[nodiscard]] platform::NotifierStatus status() const override { return current; }
    void recheck() override { ++rechecks; }

    std::vector<platform::DesktopNotification> posted;
    std::vector<std::optional<std::string>> withdrawn;
    std::optional<std::string> error;
    bool in_place = false;
    platform::NotifierStatus current{true, true, false, false};
    int rechecks = 0;
};

// A tray whose menu is a list of entries; each operation fails while `fail` is set.
class FakeTray final : public platform::Tray {
public:
    // Inside the initializers `options` is the parameter: the member is copied from it first, and
    // then the parameter's menu is moved out. The member thus keeps the menu as it was at
    // creation, while `menu` takes the later changes.
    explicit FakeTray(platform::TrayOptions options) : options(options), menu(std::move(options.menu)) { }

    [[nodiscard]] bool available() const override { return has_host; }
    std::optional<std::string> set_tooltip(const std::string& text) override
    {
        // A failed call leaves the old tooltip in place.
        if (fail)
            return fail;
        tooltip = text;
        return std::nullopt;
    }
    std::optional<std::string> set_entry(const std::string& id, const std::string& label, bool enabled) override;
    std::optional<std::string> insert_entry(std::size_t position, const platform::MenuItem& item) override;
    std::optional<std::string> remove_entry(const std::string& id) override;
    std::optional<std::string> set_badge(const std::string& text) override
    {
        if (fail)
            return fail;
        badge = text;
        return std::nullopt;
    }
    std::optional<std::string> show_message(const platform::DesktopNotification& notification) override
    {
        // Governed by `message_error` and not by `fail`, so messages can break while the entries
        // still work, and the other way round.
        if (message_error)
            return message_error;
        messages.push_back(notification);
        return std::nullopt;
    }
    [[nodiscard]] bool draws_own_messages() const override { return own_messages; }
    // The entry `id`, or nullptr.
    [[nodiscard]] const platform::MenuItem* entry(std::string_view id) const;
    // The menu's labels, separators as "-".
    [[nodiscard]] std::vector<std::string> labels() const;

    platform::TrayOptions options;
    std::vector<platform::MenuItem> menu;
    // Starts from the member `options`, which is declared earlier and therefore already set.
    std::string tooltip = options.tooltip;
    std::string badge;
    // create_tray overwrites this with the app's `tray_host`, so a test that wants no host from
    // the start sets that one.
    bool has_host = true;
    std::optional<std::string> fail;
    std::optional<std::string> message_error;
    // False: a StatusNotifierItem, whose messages are notifications themselves.
    bool own_messages = true;
    std::vector<platform::DesktopNotification> messages;
};

// Records every request; each is answered from `answers` in order (a failure when empty),
// at once or, with `hold`, when the test calls answer(). Bodies are capped as the adapter
// caps them (a send's by the request's body_limit); a fetch's successful body goes to its
// sink in one piece.
class FakeHttp final : public platform::HttpClient {
public:
    void send(const platform::HttpRequest& request, std::function<void(platform::HttpResult)> done) override
    {
        // A send is an exchange limited by the request itself, with the result passed straight on.
        exchange(request, request.body_limit, "the answer",
            [done = std::move(done)](platform::HttpResult result) { done(std::move(result)); });
    }
    void fetch(const platform::HttpRequest& request, std::uint64_t limit, std::shared_ptr<platform::HttpSink> sink,
        std::function<void(platform::HttpResult)> done) override
    {
        fetch_limits.push_back(limit);
        // exchange applies the status and size rules first, so the sink gets bytes only from a
        // body that passed them.
        exchange(request, limit, "the download",
            [sink = std::move(sink), done = std::move(done)](platform::HttpResult result) {
                auto* response = std::get_if<platform::HttpResponse>(&result);
                // The sink is not called for an empty body, which includes the body of a failed
                // status, cleared before this point.
                if (response && !response->body.empty()) {
                    // A write error replaces the whole response. After a successful write the body
                    // is emptied, because its bytes have already been delivered through the sink.
                    if (auto error = sink->write(std::span(response->body.data(), response->body.size())))
                        result = *error;
                    else
                        response->body.clear();
                }
                done(std::move(result));
            });
    }
    // Queues the request with a wrapper that applies the body rules when the answer comes. Request
    // and wrapper are both queued before answer() runs, which needs something pending.
    void exchange(const platform::HttpRequest& request, std::uint64_t limit, std::string_view what,
        std::function<void(platform::HttpResult)> done)
    {
        requests.push_back(request);
        pending.push_back([limit, what, done = std::move(done)](platform::HttpResult result) {
            auto* response = std::get_if<platform::HttpResponse>(&result);
            // Outside 200 to 299, or with a limit of 0, the body is dropped and the status kept: a
            // 404 with a page arrives as a 404 without one. Other bodies are measured against the
            // limit and may turn into a refusal.
            if (response && (response->status < 200 || response->status > 299 || limit == 0))
                response->body.clear();
            else if (response)
                if (auto refusal = platform::body_refusal(what, std::nullopt, response->body.size(), limit))
                    result = *refusal;
            done(std::move(result));
        });
        if (!hold)
            answer();
    }
    // Answers the oldest pending request and needs one to be waiting. The next entry of `answers`
    // is picked now, not when the request was sent, so a test may add it in between.
    void answer()
    {
        auto done = std::move(pending.front());
        // Taken off the queue before the callback runs, because the callback may send another
        // request and so change the queue.
        pending.erase(pending.begin());
        platform::HttpResult result = std::string("no network");
        if (!answers.empty()) {
            result = answers.front();
            answers.erase(answers.begin());
        }
        done(std::move(result));
    }

    std::vector<platform::HttpRequest> requests;
    std::vector<platform::HttpResult> answers;
    std::vector<std::function<void(platform::HttpResult)>> pending;
    std::vector<std::uint64_t> fetch_limits;
    // Drain `pending` with answer() before clearing this: a new request sent without hold triggers
    // one answer, and that goes to the oldest one waiting.
    bool hold = false;
};

// A program that never replaces itself for real: records what it was asked to do. A commit
// fails with `install_error` when set; otherwise its signature "holds" and the shell's check
// judges `signed_comment`.
class FakeInstaller final : public platform::Installer {
public:
    // One staged download. It refers back to its installer, which must outlive it although the
    // shell shares ownership of this object.
    class Staged final : public platform::StagedUpdate {
    public:
        explicit Staged(FakeInstaller& owner) : m_owner(owner) { }
        std::optional<std::string> write(std::span<const char> bytes) override
        {
            // Pieces are joined in the order written, so a test compares the whole download and
            // not its chunks.
            received.append(bytes.data(), bytes.size());
            return std::nullopt;
        }
        // Reports before returning, in a fixed order: the preset install error, then the shell's
        // check of the signed comment, then success. The signature is recorded but not verified,
        // and `installed` grows only on success.
        void commit(std::string public_key, std::string signature, platform::SignedCommentCheck check,
            std::function<void(std::optional<std::string>)> done) override
        {
            if (m_owner.install_error)
                return done(m_owner.install_error);
            // The check returns a reason when it refuses, which is passed on unchanged.
            if (auto refusal = check(m_owner.signed_comment))
                return done(refusal);
            m_owner.installed.push_back({received, public_key, signature});
            done(std::nullopt);
        }
        std::string received;

    private:
        FakeInstaller& m_owner;
    };

    std::string program_file() override { return program; }
    std::optional<std::string> unavailable_reason() override { return unavailable; }
    std::variant<std::shared_ptr<platform::StagedUpdate>, std::string> stage() override
    {
        if (stage_error)
            return *stage_error;
        // Each stage is a fresh object with an empty buffer, so an abandoned download leaves
        // nothing for the next.
        return std::make_shared<Staged>(*this);
    }
    void remove_leftovers() override { ++leftover_sweeps; }
    void restart() override { ++restarts; }

    std::string program = "/home/agent/Apps/Quillmere.AppImage";
    std::string signed_comment = "quillmere 9.9.9 linux-x86_64";
    std::optional<std::string> unavailable;
    std::optional<std::string> stage_error;
    std::optional<std::string> install_error;
    // One entry per successful commit, holding the received bytes, the public key and the
    // signature in that order.
    std::vector<std::vector<std::string>> installed;
    int leftover_sweeps = 0;
    int restarts = 0;
};

// Keeps the handlers it is given so that a test can raise system events by calling them; a second
// watch replaces the first.
class FakeSystemEvents final : public platform::SystemEvents {
public:
    void watch(platform::SystemEventHandlers watched) override { handlers = std::move(watched); }
    platform::SystemEventHandlers handlers;
};

// Keeps the status callback in `told` for the test to call, and lists each switch of page
// accessibility, repeated values included.
class FakeAssistiveTech final : public platform::AssistiveTech {
public:
    void watch(std::function<void(platform::AssistiveTechStatus)> on_status) override { told = std::move(on_status); }
    void set_page_accessibility(bool on) override { page_accessibility.push_back(on); }
    std::function<void(platform::AssistiveTechStatus)> told;
    std::vector<bool> page_accessibility;
};

// A question the shell has asked through FakeApp::ask. It stays unanswered until the test calls
// `on_answer`.
struct Question {
    std::string title, text, accept, decline;
    std::function<void(bool)> on_answer;
};

// Lists each value shown, so a test can check the sequence and not just the last state; an unset
// fraction is kept as such.
class FakeLauncher final : public platform::Launcher {
public:
    void show_waiting(std::uint32_t count) override { shown.push_back(count); }
    void show_progress(std::optional<double> fraction) override { progress.push_back(fraction); }
    std::vector<std::uint32_t> shown;
    std::vector<std::optional<double>> progress;
};

// An autostart switch in memory. Reading and writing fail separately, so a test can let the query
// work while the change is refused.
class FakeAutostart final : public platform::Autostart {
public:
    std::variant<bool, std::string> enabled() override
    {
        if (query_error)
            return *query_error;
        return on;
    }
    std::optional<std::string> set_enabled(bool value) override
    {
        // A refused change leaves `on` as it was, so a following query still tells the old state.
        if (set_error)
            return set_error;
        on = value;
        return std::nullopt;
    }
    bool on = false;
    std::optional<std::string> query_error;
    std::optional<std::string> set_error;
};

// Dictionaries for the codes in `dictionaries`; records the languages set and the words added.
class FakeSpellcheck final : public platform::Spellcheck {
public:
    [[nodiscard]] bool has_dictionary(const std::string& code) override
    {
        // Codes are compared exactly: with the defaults "en-US" is found, but "en" is not.
        return std::find(dictionaries.begin(), dictionaries.end(), code) != dictionaries.end();
    }
    void set_languages(const std::vector<std::string>& codes) override { languages_set.push_back(codes); }
    std::optional<std::string> add_word(const std::string& word) override
    {
        // A refused word is not added to `words`.
        if (add_error)
            return add_error;
        words.push_back(word);
        return std::nullopt;
    }
    // Just keeps the callback; the test calls `first_edit` when the first edit should happen.
    void on_first_edit(std::function<void()> on_focus) override { first_edit = std::move(on_focus); }

    std::vector<std::string> dictionaries{"en-US", "de-DE"};
    std::vector<std::vector<std::string>> languages_set;
    std::vector<std::string> words;
    std::optional<std::string> add_error;
    std::function<void()> first_edit;
};

// Counts the plays and makes no sound.
class FakeChime final : public platform::Chime {
public:
    void play() override { ++plays; }
    int plays = 0;
};

// Records every activation with the token it was given, and focuses the window as the real
// one does with or without a token.
class FakeActivator final : public platform::Activator {
public:
    [[nodiscard]] platform::DisplayKind display() const override { return kind; }
    void activate(platform::Window& window, const std::optional<std::string>& token) override
    {
        // A missing token is recorded too, so the size of the list is the number of activations.
        tokens.push_back(token);
        window.set_focus();
    }
    platform::DisplayKind kind = platform::DisplayKind::Wayland;
    std::vector<std::optional<std::string>> tokens;
};

// Items in memory, matched as the Secret Service matches: every attribute asked for, equal.
// Every call fails with `error` while it is set. Calls are answered at once, or, while `hold`
// is set, only when the test calls answer_held() (a store that is slow, or never answers).
class FakeSecretStore final : public platform::SecretStore {
public:
    struct Item {
        std::string label;
        platform::SecretAttributes attributes;
        std::string secret;
    };
    void find(const platform::SecretAttributes& match, std::function<void(platform::SecretLookup)> done) override
    {
        // Noted when the call is made, not when it is answered, so held calls are visible at once.
        calls.push_back("find");
        // The arguments are copied because a held call may run after the caller's own are gone.
        // The error is looked at when the call runs, so a test can still set it for calls that
        // wait.
        later([this, match, done] {
            if (error)
                return done(*error);
            // The first matching item in storage order wins; a request without attributes matches
            // any item.
            for (const auto& item : items)
                if (matches(item, match))
                    return done(
                        std::optional<platform::StoredSecret>(platform::StoredSecret{item.attributes, item.secret}));
            done(std::optional<platform::StoredSecret>());
        });
    }
    void store(const std::string& label, const platform::SecretAttributes& attributes, const std::string& secret,
        platform::SecretDone done) override
    {
        calls.push_back("store");
        later([this, label, attributes, secret, done] {
            if (error)
                return done(error);
            // Replaces just an item whose attributes are all the same. With {a=1} stored, storing
            // {a=1, b=2} keeps both, although a search for a=1 matches either.
            std::erase_if(items, [&](const Item& item) { return item.attributes == attributes; });
            items.push_back({label, attributes, secret});
            done(std::nullopt);
        });
    }
    void remove(const platform::SecretAttributes& match, platform::SecretDone done) override
    {
        calls.push_back("remove");
        later([this, match, done] {
            if (error)
                return done(error);
            // Removes all items that match, not just the first, and succeeds even when there are
            // none.
            std::erase_if(items, [&](const Item& item) { return matches(item, match); });
            done(std::nullopt);
        });
    }
    // Answers the calls held so far, in the order they came.
    void answer_held()
    {
        // The list is emptied before the calls run. A call made from one of the callbacks while
        // `hold` is still set lands in the new list and waits for the next answer_held().
        for (auto& call : std::exchange(held, {}))
            call();
    }

    std::vector<Item> items;
    std::vector<std::string> calls;
    std::optional<std::string> error;
    bool hold = false;
    std::vector<std::function<void()>> held;

private:
    void later(std::function<void()> call)
    {
        if (hold)
            held.push_back(std::move(call));
        else
            call();
    }
    // Attributes the item has beyond those asked for do not matter; a missing or different one
    // rules it out.
    static bool matches(const Item& item, const platform::SecretAttributes& match)
    {
        return std::all_of(match.begin(), match.end(), [&](const auto& attribute) {
            const auto found = item.attributes.find(attribute.first);
            return found != item.attributes.end() && found->second == attribute.second;
        });
    }
};

// Keeps every question open until the test answers it.
class FakeProxyLoginDialog final : public platform::ProxyLoginDialog {
public:
    struct Asked {
        platform::ProxyLoginPrompt prompt;
        std::function<void(std::optional<platform::ProxyLoginAnswer>)> on_answer;
    };
    void ask(const platform::ProxyLoginPrompt& prompt,
        std::function<void(std::optional<platform::ProxyLoginAnswer>)> on_answer) override
    {
        asked.push_back({prompt, std::move(on_answer)});
    }
    // Answers the oldest open question.
    void answer(std::optional<platform::ProxyLoginAnswer> given)
    {
        // Taken out of the list first, because the callback may ask again and the growing list
        // could move its entries. With no question open, at() throws.
        auto next = std::move(asked.at(answered));
        // Counted before the callback runs, so open() is already right if the callback looks at it
        // or asks the next question.
        ++answered;
        next.on_answer(std::move(given));
    }
    // Answered entries stay in `asked`, so the number still open is the difference: three asked
    // and one answered leaves two.
    [[nodiscard]] std::size_t open() const { return asked.size() - answered; }

    std::vector<Asked> asked;
    std::size_t answered = 0;
};

// A certificate choice waiting for the test, with the server and the certificates that were
// offered; the test calls `chosen` to answer.
struct CertificateQuestion {
    std::string server;
    std::vector<platform::ClientCertificate> offered;
    std::function<void(std::optional<std::string>)> chosen;
};

// A message the shell has shown. Nothing dismisses it by itself; the test calls `on_dismissed`.
struct Dialog {
    platform::DialogKind kind;
    std::string title, text, button;
    std::function<void()> on_dismissed;
};

// The app the shell's logic is run against. It owns the services, windows and recorded calls, so
// it must outlive whatever holds a reference or pointer obtained from it.
class FakeApp final : public platform::App {
public:
    // A configuration like the shipped one, pointing at https://dash.example.com.
    static AppConfig example_config();

    // Without a data folder there are no stores and no private files, and data_folder() answers
    // nothing; a test that needs them passes a real folder.
    explicit FakeApp(AppConfig config = example_config(), std::string data_dir = {});

    [[nodiscard]] const AppConfig& config() const override { return m_config; }
    void manage_state(std::shared_ptr<AppState> state) override { m_state = std::move(state); }
    [[nodiscard]] AppState* state() override { return m_state.get(); }
    [[nodiscard]] platform::Window* window(std::string_view label) override;
    std::optional<std::string> create_window(
        const platform::WindowOptions& options, platform::WindowHandlers handlers) override;
    void close_window(std::string_view label) override;
    [[nodiscard]] std::string downloads_folder() override { return downloads_dir; }
    [[nodiscard]] std::unique_ptr<platform::KeyValueStore> open_store(std::string_view name) override;
    std::optional<std::string> open_url(const std::string& url) override;
    void show_message(platform::DialogKind kind, const std::string& title, const std::string& text,
        const std::string& button, std::function<void()> on_dismissed) override;
    [[nodiscard]] std::optional<std::string> data_folder() override
    {
        return data_dir.empty() ? std::nullopt : std::optional<std::string>(data_dir);
    }
    [[nodiscard]] platform::HttpClient& http() override { return fake_http; }
    [[nodiscard]] platform::Installer& installer() override { return fake_installer; }
    [[nodiscard]] platform::Launcher& launcher() override { return fake_launcher; }
    // Sets the mark in the recorded menu bar and tray menu alike.
    void set_menu_checked(const std::string& id, bool checked) override;
    [[nodiscard]] platform::Autostart& autostart() override { return fake_autostart; }
    void set_context_menu(platform::ContextMenuBuilder build) override { context_menu = std::move(build); }
    [[nodiscard]] platform::Spellcheck& spellcheck() override { return fake_spellcheck; }
    [[nodiscard]] std::vector<std::string> ui_languages() override { return languages; }
    std::optional<std::string> create_tray(platform::TrayOptions options) override
    {
        calls.push_back("create_tray");
        // The attempt is already recorded; on an error a tray from an earlier call stays as it
        // was.
        if (tray_error)
            return tray_error;
        fake_tray = std::make_unique<FakeTray>(std::move(options));
        fake_tray->has_host = tray_host;
        return std::nullopt;
    }
    [[nodiscard]] platform::Tray* tray() override { return fake_tray.get(); }
    std::optional<std::string> set_app_menu(
        const std::vector<platform::Submenu>& menus, std::function<void(const std::string&)> on_activate) override
    {
        calls.push_back("set_app_menu");
        // Menu and handler are kept even when `menu_error` is returned, so a test can still look
        // at what was asked for.
        app_menu = menus;
        on_menu = std::move(on_activate);
        return menu_error;
    }
    std::function<void()> ask(const std::string& title, const std::string& text, const std::string& accept,
        const std::string& decline, std::function<void(bool)> on_answer) override
    {
        calls.push_back("ask(" + title + ")");
        questions.push_back({title, text, accept, decline, std::move(on_answer)});
        // The returned function just records the withdrawal: the question stays in `questions`. It
        // refers to this app and must not be called after the app is gone.
        return [this, title] { calls.push_back("withdraw(" + title + ")"); };
    }
    [[nodiscard]] platform::SystemEvents& system_events() override { return fake_system_events; }
    [[nodiscard]] platform::AssistiveTech& assistive_tech() override { return fake_assistive_tech; }
    // The real files, in the test's data folder.
    [[nodiscard]] platform::PrivateFiles* private_files() override
    {
        // Checked on each call, so emptying the folder's name later makes this null again even if
        // the object exists.
        if (data_dir.empty())
            return nullptr;
        // Made on first use and then kept, so callers get the same object; changing `data_dir` to
        // another folder afterwards has no effect on it.
        if (!private_files_in)
            private_files_in = std::make_unique<platform::FolderPrivateFiles>(data_dir);
        return private_files_in.get();
    }
    [[nodiscard]] platform::SecretStore& secrets() override { return fake_secrets; }
    [[nodiscard]] platform::ProxyLoginDialog& proxy_login_dialog() override { return fake_proxy_login; }
    // The question waits in `certificate_questions` until a test answers it.
    void choose_client_certificate(const std::string& server, const std::vector<platform::ClientCertificate>& offered,
        std::function<void(std::optional<std::string>)> chosen) override
    {
        calls.push_back("choose_client_certificate(" + server + ")");
        certificate_questions.push_back({server, offered, std::move(chosen)});
    }
    [[nodiscard]] platform::Notifier& notifier() override { return fake_notifier; }
    [[nodiscard]] platform::Chime& chime() override { return fake_chime; }
    [[nodiscard]] platform::Activator& activator() override { return fake_activator; }
    // Delayed tasks wait here until a test runs them.
    void run_after(int delay_ms, std::function<void()> task) override
    {
        // The delay is kept for the test to check and is not waited for.
        delayed.push_back({delay_ms, std::move(task)});
    }
    // Only notes the code; unlike a real exit, the caller goes on running.
    void exit(int code) override { exit_code = code; }

    // Creates the shared state from the configuration's own section.
    void make_state();
    // A bare main window, without the shell's handlers.
    FakeWindow& add_main_window();
    // Runs a page command and returns its answer (nothing when it did not answer at once).
    std::optional<CommandReply> command(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
    // The cast holds because create_window, which fills the map, makes nothing but FakeWindow
    // objects. Null while there is no main window.
    [[nodiscard]] FakeWindow* main() { return static_cast<FakeWindow*>(window("main")); }

    // Shared with the windows, which hold a reference to it. It is declared before the window
    // containers and so destroyed after them.
    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::vector<Dialog> dialogs;
    FakeNotifier fake_notifier;
    FakeHttp fake_http;
    FakeInstaller fake_installer;
    FakeLauncher fake_launcher;
    FakeAutostart fake_autostart;
    FakeSpellcheck fake_spellcheck;
    platform::ContextMenuBuilder context_menu;
    std::vector<std::string> languages{"en-US"};
    std::vector<platform::Submenu> app_menu;
    std::function<void(const std::string&)> on_menu;
    std::optional<std::string> menu_error;
    std::unique_ptr<FakeTray> fake_tray;
    std::optional<std::string> tray_error;
    // Copied into a tray when it is created; changing it later does not reach an existing tray.
    bool tray_host = true;
    std::vector<Question> questions;
    std::vector<CertificateQuestion> certificate_questions;
    FakeSystemEvents fake_system_events;
    FakeAssistiveTech fake_assistive_tech;
    std::unique_ptr<platform::FolderPrivateFiles> private_files_in;
    FakeChime fake_chime;
    FakeSecretStore fake_secrets;
    FakeProxyLoginDialog fake_proxy_login;
    FakeActivator fake_activator;
    std::vector<std::pair<int, std::function<void()>>> delayed;
    std::optional<std::string> open_error;
    std::optional<std::string> create_error;
    // Makes open_store return null even though a data folder is set, to play a store that cannot
    // be opened.
    bool store_fails = false;
    // Unset until exit() is called, which tells an exit with code 0 from no exit at all.
    std::optional<int> exit_code;
    std::string data_dir;
    std::string downloads_dir;

private:
    AppConfig m_config;
    std::shared_ptr<AppState> m_state;
    // The transparent comparison lets a string_view label be looked up without making a string.
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> m_windows;
    // Closed windows stay here until the app is destroyed, so pointers to them remain valid for
    // the rest of the test.
    std::vector<std::unique_ptr<FakeWindow>> m_closed;
};

// Captures log lines ("LEVEL target: message") for the lifetime of the object.
class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "debug");
    ~LogCapture();
    [[nodiscard]] bool contains(std::string_view text) const;
    [[nodiscard]] size_t count(std::string_view text) const;
    // The log writes into this vector while the capture lives. A test may clear it to look just at
    // what follows.
    std::vector<std::string> lines;
};

// The unit tests run with the process's notification trace on (see main.cpp); a tail
// reads the lines written after it was made.
void set_trace_file(std::string path);
// Tails share the trace file but each has its own start, so several can be read independently and
// reading does not use lines up.
class TraceTail {
public:
    TraceTail();
    [[nodiscard]] std::vector<std::string> lines() const;
    // The events named `ev` among lines(), parsed.
    [[nodiscard]] std::vector<nlohmann::json> events(std::string_view ev) const;

private:
    // Measured in bytes and fixed at construction; reading does not advance it.
    size_t m_offset = 0;
};

// A fresh temporary folder removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace quillmere::testing

/*
 * Implements the larger parts of the test platform: windows, stores, dialogs and menus of the fake
 * app, the tray's entry list, and helpers that capture log lines, trace lines and temporary
 * folders. Calls on the app are noted in its call list and their effects kept in plain fields that
 * a test reads or presets. Stores and traces use real files, so they depend on a data folder or on
 * the trace path having been set first.
 */
#include "fake_app.h"

#include "app_state.h"
#include "log_sink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace quillmere::testing {

AppConfig FakeApp::example_config()
{
    const auto text = R"({
      "productName": "Quillmere", "version": "1.0.5", "identifier": "com.orvane.quillmere.desktop",
      "build": "26.46.28", "accountsUrl": "https://accounts.example.com",
      "plugins": {
        "quillmere": { "flavour": "prod", "appUrl": "https://dash.example.com",
                       "extraOrigins": ["https://inbox.example.com"] },
        "deep-link": { "desktop": { "schemes": ["quillmere"] } },
        "updater": { "endpoints": ["https://releases.example.com/desktop/prod/latest.json"], "pubkey": "KEY" }
      },
      "capability": { "windows": ["main"],
                      "remote": ["https://dev.example.com/*", "https://dash.example.com/*", "https://inbox.example.com/*"] }
    })";
    // Goes through the real parser; std::get throws if the text above stops being a valid
    // configuration.
    return std::get<AppConfig>(parse_app_config(text, "quillmere.conf.json"));
}

FakeApp::FakeApp(AppConfig config, std::string data) : data_dir(std::move(data)), m_config(std::move(config)) { }

platform::Window* FakeApp::window(std::string_view label)
{
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::optional<std::string> FakeApp::create_window(
    const platform::WindowOptions& options, platform::WindowHandlers handlers)
{
    // The attempt is recorded before the preset error is looked at, so a failed creation also
    // shows up in `calls`.
    calls.push_back("create_window(" + options.label + ")");
    if (create_error)
        return create_error;
    auto window = std::make_unique<FakeWindow>(options.label, calls);
    window->options = options;
    window->handlers = std::move(handlers);
    window->visible = options.visible;
    window->current_url = options.url;
    window->error_pages = options.error_pages;
    // A label that is already in use keeps its first window, since emplace does not replace an
    // entry.
    m_windows.emplace(options.label, std::move(window));
    return std::nullopt;
}

void FakeApp::close_window(std::string_view label)
{
    const auto it = m_windows.find(label);
    // Closing an unknown label leaves no trace in `calls`.
    if (it == m_windows.end())
        return;
    calls.push_back("close_window(" + std::string(label) + ")");
    // Kept alive like the real adapter's deleteLater: the window's own close event, the
    // caller, may still be using it.
    m_closed.push_back(std::move(it->second));
    m_windows.erase(it);
}

std::unique_ptr<platform::KeyValueStore> FakeApp::open_store(std::string_view name)
{
    // An empty data folder means there is nowhere to store, so callers see the same null as with
    // `store_fails`.
    if (store_fails || data_dir.empty())
        return nullptr;
    return std::make_unique<platform::FileStore>(data_dir + "/" + std::string(name));
}

std::optional<std::string> FakeApp::open_url(const std::string& url)
{
    calls.push_back("open_url(" + url + ")");
    opened.push_back(url);
    return open_error;
}

void FakeApp::show_message(platform::DialogKind kind, const std::string& title, const std::string& text,
    const std::string& button, std::function<void()> on_dismissed)
{
    calls.push_back("show_message(" + title + ")");
    dialogs.push_back({kind, title, text, button, std::move(on_dismissed)});
}

void FakeApp::set_menu_checked(const std::string& id, bool checked)
{
    calls.push_back("set_menu_checked(" + id + "," + (checked ? "true" : "false") + ")");
    // Changes Check entries alone; another kind of entry with the same id keeps its state. It
    // looks at the entries directly in the list it is given.
    const auto mark = [&](std::vector<platform::MenuItem>& items) {
        for (auto& item : items)
            if (item.kind == platform::MenuItemKind::Check && item.id == id)
                item.checked = checked;
    };
    for (auto& submenu : app_menu)
        mark(submenu.items);
    if (fake_tray)
        mark(fake_tray->menu);
}

std::optional<std::string> FakeTray::set_entry(const std::string& id, const std::string& label, bool enabled)
{
    if (fail)
        return fail;
    for (auto& item : menu)
        if (item.id == id) {
            item.label = label;
            item.enabled = enabled;
            return std::nullopt;
        }
    return "no entry " + id;
}

std::optional<std::string> FakeTray::insert_entry(std::size_t position, const platform::MenuItem& item)
{
    if (fail)
        return fail;
    // A position equal to the size appends: with three entries, 3 is accepted and 4 is refused.
    if (position > menu.size())
        return "position past the end";
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(position), item);
    return std::nullopt;
}

std::optional<std::string> FakeTray::remove_entry(const std::string& id)
{
    if (fail)
        return fail;
    for (auto it = menu.begin(); it != menu.end(); ++it)
        if (it->id == id) {
            // The erase invalidates the iterator, so the loop must be left here.
            menu.erase(it);
            return std::nullopt;
        }
    return "no entry " + id;
}

const platform::MenuItem* FakeTray::entry(std::string_view id) const
{
    for (const auto& item : menu)
        if (item.id == id)
            return &item;
    return nullptr;
}

std::vector<std::string> FakeTray::labels() const
{
    std::vector<std::string> out;
    for (const auto& item : menu)
        out.push_back(item.kind == platform::MenuItemKind::Separator ? "-" : item.label);
    return out;
}

void FakeApp::make_state()
{
    // Reads the flavour with the real loader; std::get throws when the configuration does not
    // yield one.
    m_state = std::make_unique<AppState>(std::get<Flavour>(load_shell_config(m_config)));
}

FakeWindow& FakeApp::add_main_window()
{
    platform::WindowOptions options;
    options.label = "main";
    (void)create_window(options, {});
    // Needs `create_error` to be unset, because a window that was not created leaves main() null.
    return *main();
}

std::optional<CommandReply> FakeApp::command(std::string_view name, const nlohmann::json& args)
{
    std::optional<CommandReply> reply;
    dispatch_command(*this, name, args, [&](CommandReply answer) { reply = std::move(answer); });
    return reply;
}

LogCapture::LogCapture(std::string_view filter)
{
    log::init_for_test(filter, &lines);
}

LogCapture::~LogCapture()
{
    // The log was given a pointer to `lines`, so it must be handed null before the vector is
    // destroyed. This ends capturing altogether, so two captures cannot be nested.
    log::init_for_test(log::kDefaultFilter, nullptr);
}

bool LogCapture::contains(std::string_view text) const
{
    return count(text) > 0;
}

size_t LogCapture::count(std::string_view text) const
{
    // Counts matching lines, not occurrences: a line that holds the text twice adds one.
    size_t n = 0;
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

namespace {
std::string& trace_file()
{
    static std::string path;
    return path;
}

std::string read_all(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened reads as empty, so a tail made before the trace exists starts
    // at offset 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}
} // namespace

void set_trace_file(std::string path)
{
    trace_file() = std::move(path);
}

// Remembers the trace's size in bytes at this moment; the path must be set before a tail is made.
TraceTail::TraceTail() : m_offset(read_all(trace_file()).size()) { }

std::vector<std::string> TraceTail::lines() const
{
    std::vector<std::string> out;
    // Reads the whole file anew on each call, so later calls also return what was written since.
    // The trace must not shrink below the offset, or substr throws.
    const auto text = read_all(trace_file()).substr(m_offset);
    size_t start = 0;
    // Takes complete lines only: "a\nb" yields "a", and "b" follows once its newline has been
    // written.
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        out.push_back(text.substr(start, end - start));
    return out;
}

std::vector<nlohmann::json> TraceTail::events(std::string_view ev) const
{
    std::vector<nlohmann::json> out;
    for (const auto& line : lines()) {
        // Each line must be valid JSON; parse throws on one that is not, which fails the test.
        auto value = nlohmann::json::parse(line);
        if (value.value("ev", std::string()) == ev)
            out.push_back(std::move(value));
    }
    return out;
}

TempDir::TempDir()
{
    QTemporaryDir dir;
    // The QTemporaryDir dies at the end of this constructor, so its own removal is turned off and
    // the destructor below takes over.
    dir.setAutoRemove(false);
    m_path = dir.path().toStdString();
}

TempDir::~TempDir()
{
    QDir(QString::fromStdString(m_path)).removeRecursively();
}

} // namespace quillmere::testing

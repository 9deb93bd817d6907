/*
 * Tests how a download gets its file name and path, and how its progress and end are reported. The
 * first three tests call free functions: one cleans a name, one falls back to the URL, one looks
 * for a free numbered path through a predicate. The fixture's tests drive the start, progress and
 * end handlers against a fake app and a temporary folder. A start reserves its path in the app's
 * DownloadState and an end releases it, so the order of the calls decides which names come out.
 */
#include "download.h"
#include "fake_app.h"
#include "module_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace quillmere {
namespace {

using testing::FakeApp;

// Forbidden characters turn into underscores one for one, so "../../etc/passwd" becomes
// ".._.._etc_passwd" and, once the leading dots go, "_.._etc_passwd". Control characters inside a
// name stay as they are. A name with nothing left becomes "download".
TEST(DownloadName, CleansTheName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a:b?.txt", "a_b_.txt"},
        {"\"*/:<>?\\|", "_________"},
        {" .env ", "env"},
        {"...hidden.txt", "hidden.txt"},
        {"\t report.pdf \n", "report.pdf"},
        {"", "download"},
        {"   ", "download"},
        {"...", "download"},
        {" . . ", " ."}, // trimmed, then the leading dot goes
        {"../../etc/passwd", "_.._etc_passwd"},
        {"..\\..\\boot.ini", "_.._boot.ini"},
        {"/", "_"},
        {"tab\tin\x01side.txt", "tab\tin\x01side.txt"},
        {"Bericht März.pdf", "Bericht März.pdf"},
        // Unicode's white space is trimmed like ASCII's, before the leading dots go.
        {"\u00a0.env", "env"},
        {"\u3000report.pdf\u2029", "report.pdf"},
        {"\u0085\u1680\u2000\u200a\u2028\u202f\u205f a.txt", "a.txt"},
        {"a\u00a0b.pdf", "a\u00a0b.pdf"},
        {"\u200b.env", "\u200b.env"}, // a zero-width space is no white space
        {"\xa0.env", "\xa0.env"}, // nor is a Latin-1 no-break space byte outside UTF-8
        {"x.pdf\xe2\x80", "x.pdf\xe2\x80"}, // the start of U+2000, cut off
        {"no extension", "no extension"},
    };
    // The quotes in the failure message make white space at the ends visible.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(download_name(in), out) << '"' << in << '"';
    // A long name is kept whole: the folder's file system decides what it takes.
    EXPECT_EQ(download_name(std::string(300, 'x') + ".pdf"), std::string(300, 'x') + ".pdf");
}

TEST(DownloadName, SuggestionThenUrlThenDownload)
{
    EXPECT_EQ(suggested_download_name("report.pdf", QUrl("https://h/x/other.pdf")), "report.pdf");
    // The last path segment is used still percent-encoded, and the query is no part of it.
    EXPECT_EQ(suggested_download_name("", QUrl("https://h/files/r%C3%A9sum%C3%A9.pdf?x=1")), "r%C3%A9sum%C3%A9.pdf");
    // A lone slash counts as no suggestion, although download_name would turn it into "_".
    EXPECT_EQ(suggested_download_name("/", QUrl("https://h/a/b")), "b");
    // After the final slash the last segment is empty; the folder name "a" is not taken instead.
    EXPECT_EQ(suggested_download_name("", QUrl("https://h/a/")), "download");
    EXPECT_EQ(suggested_download_name("", QUrl("https://h")), "download");
}

// The plain name is tried first, then (2) up to (999), and the lowest free number wins, so a gap
// is filled. The number goes before the last extension only, as in "archive.tar (2).gz". The
// predicate answers for the disk, so no file is needed.
TEST(DownloadPath, FirstFreeNumberedName)
{
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::optional<std::string> path;
    };
    std::set<std::string> all_reports{"/d/report.pdf"};
    for (int n = 2; n <= 999; ++n)
        all_reports.insert("/d/report (" + std::to_string(n) + ").pdf");
    // Leaves just the highest number free, which shows that 999 itself is still tried.
    auto all_but_last = all_reports;
    all_but_last.erase("/d/report (999).pdf");
    const Case cases[] = {
        {"report.pdf", {}, "/d/report.pdf"},
        {"report.pdf", {"/d/report.pdf"}, "/d/report (2).pdf"},
        {"report.pdf", {"/d/report.pdf", "/d/report (2).pdf"}, "/d/report (3).pdf"},
        {"report.pdf", {"/d/report.pdf", "/d/report (3).pdf"}, "/d/report (2).pdf"},
        {"archive.tar.gz", {"/d/archive.tar.gz"}, "/d/archive.tar (2).gz"},
        {"README", {"/d/README"}, "/d/README (2)"},
        {"env", {"/d/env"}, "/d/env (2)"},
        {"report.pdf", all_but_last, "/d/report (999).pdf"},
        {"report.pdf", all_reports, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            unique_download_path("/d", c.name, [&](const std::string& p) { return c.taken.count(p) > 0; }), c.path)
            << c.name << " with " << c.taken.size() << " taken";
}

class Downloads : public ::testing::Test {
protected:
    // Each test gets a new fixture, so ids may start from 1 again and no file, notice or
    // reservation carries over.
    void SetUp() override
    {
        app.downloads_dir = dir.path();
        app.make_state();
        app.add_main_window();
    }
    // A refused start becomes a text that no path from in_dir equals, so callers can compare plain
    // strings.
    std::string start(std::uint32_t id, const std::string& url, const std::string& name)
    {
        return handle_download_start(app, {id, QUrl(QString::fromStdString(url)), name}).value_or("(refused)");
    }
    std::string in_dir(const std::string& name) const { return (std::filesystem::path(dir.path()) / name).string(); }
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next call.
    void touch(const std::string& name) const { std::ofstream(in_dir(name)) << "x"; }
    std::vector<std::pair<std::string, std::string>> notices() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& n : app.fake_notifier.posted)
            out.emplace_back(n.title, n.body);
        return out;
    }

    // Declared before the app, so the folder is removed only after the app is gone.
    testing::TempDir dir;
    FakeApp app;
};

// A name is taken when a file has it or a running download has reserved it.
TEST_F(Downloads, NamesAgainstTheFolderAndTheDownloadsUnderWay)
{
    touch("report.pdf");
    testing::LogCapture log;
    EXPECT_EQ(start(1, "http://h/a", "report.pdf"), in_dir("report (2).pdf"));
    EXPECT_TRUE(
        log.contains("INFO quillmere_desktop_lib::window: download http://h/a \u2192 " + in_dir("report (2).pdf")));
    // Started before the first has written anything: a name of its own.
    EXPECT_EQ(start(2, "http://h/b", "report.pdf"), in_dir("report (3).pdf"));
    handle_download_end(app, {1, QUrl("http://h/a"), in_dir("report (2).pdf"), false});
    // The failed one's name is free again, as nothing is on disk under it.
    EXPECT_EQ(start(3, "http://h/c", "report.pdf"), in_dir("report (2).pdf"));
    // Without a suggestion the blob URL's last segment serves as the name.
    EXPECT_EQ(start(4, "blob:http://h/5f0c", ""), in_dir("5f0c"));
    EXPECT_EQ(start(5, "http://h/d", " .env "), in_dir("env"));
}

TEST_F(Downloads, AllNamesTakenFailsWithoutOverwriting)
{
    touch("a.txt");
    for (int n = 2; n <= 999; ++n)
        touch("a (" + std::to_string(n) + ").txt");
    EXPECT_EQ(start(1, "http://h/a", "a.txt"), "(refused)");
    EXPECT_EQ(notices(),
        (std::vector<std::pair<std::string, std::string>>{{"Download failed", "a.txt could not be saved."}}));
    // A refused start must leave no entry behind, as no end would follow to remove it.
    EXPECT_TRUE(state_of<DownloadState>(app)->running.get().by_id.empty());
    EXPECT_TRUE(state_of<DownloadState>(app)->paths.get().empty());
}

TEST_F(Downloads, EndsAreNoticedAndTheMapKeepsPathsUntilAPathlessEnd)
{
    const auto a = start(1, "http://h/r.pdf", "r.pdf");
    handle_download_end(app, {1, QUrl("http://h/r.pdf"), a, true});
    EXPECT_EQ(state_of<DownloadState>(app)->paths.get().count("http://h/r.pdf"), 1u)
        << "an end with its own path keeps the entry";
    // With no path given, the name in the notice comes from the map, looked up by URL. The entry
    // has to be read before it is dropped, or the body would say "file".
    handle_download_end(app, {1, QUrl("http://h/r.pdf"), std::nullopt, false});
    EXPECT_TRUE(state_of<DownloadState>(app)->paths.get().empty());
    // Neither a path nor a map entry: the notice still goes out and calls it "file". The next end
    // has a path, but "/" holds no file name, so it falls back the same way.
    handle_download_end(app, {9, QUrl("http://h/unknown"), std::nullopt, false});
    handle_download_end(app, {9, QUrl("http://h/dir/"), std::string("/"), true});
    EXPECT_EQ(notices(),
        (std::vector<std::pair<std::string, std::string>>{{"Saved to Downloads", "r.pdf"},
            {"Download failed", "r.pdf could not be saved."}, {"Download failed", "file could not be saved."},
            {"Saved to Downloads", "file"}}));
    for (const auto& n : app.fake_notifier.posted)
        EXPECT_EQ(n.launch_link, "quillmere://open");
    // A notice is shown even in front of the user: the shell has no other word for it.
    EXPECT_TRUE(app.main()->visible);
}

TEST_F(Downloads, LauncherProgressAcrossDownloads)
{
    // Expected signals: 0.0 from the starts, then 50/100 = 0.5. With both sizes known it is
    // 150/400 = 0.375, cut to 0.37, and 151/400 stays at 0.37. When the first ends, 101/300 gives
    // 0.33. An unknown size gives 0.0, and the last end clears the bar with nullopt.
    start(1, "http://h/a", "a");
    start(2, "http://h/b", "b");
    handle_download_progress(app, {1, 50, 100});
    handle_download_progress(app, {1, 50, 100});
    handle_download_progress(app, {2, 100, 300});
    handle_download_progress(app, {2, 101, 300}); // the same whole percent: no new signal
    handle_download_progress(app, {7, 1, 2}); // not one of ours
    handle_download_end(app, {1, QUrl("http://h/a"), std::nullopt, true});
    handle_download_progress(app, {2, 300, -1}); // size no longer known
    handle_download_end(app, {2, QUrl("http://h/b"), std::nullopt, false});
    EXPECT_EQ(
        app.fake_launcher.progress, (std::vector<std::optional<double>>{0.0, 0.5, 0.37, 0.33, 0.0, std::nullopt}));
}

} // namespace
} // namespace quillmere

/*
 * Checks the notification trace, a file of JSON objects, one to a line, that is switched on by a
 * command line argument. The helpers come first: they build a line, find the test mark in a
 * message body and pick the path from the arguments. TraceSink is then opened with open_once and
 * written to, also from several threads at once, and must stay quietly off when it has no usable
 * path. The trace command comes last, with the limits on what a page may add.
 */
#include "commands.h"
#include "fake_app.h"
#include "trace.h"

#include <QFile>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quillmere::trace {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::TempDir;
using testing::TraceTail;

TEST(Trace, LineKeysInByteOrderWithTheThreeFixedKeysWinning)
{
    struct Case {
        const char* name;
        json data;
        const char* line;
    };
    // Byte order puts capitals before small letters, hence Mid ahead of alpha. Data that is not an
    // object adds nothing and leaves the three fixed keys. An object's own src, t or ev is
    // dropped, so a page cannot pass its line off as the shell's.
    const Case cases[] = {
        {"fields sorted", {{"zeta", 1}, {"alpha", true}, {"Mid", "x"}},
            R"({"Mid":"x","alpha":true,"ev":"e.v","src":"page","t":1700000000123,"zeta":1})"},
        {"own t, src and ev dropped", {{"src", "shell"}, {"t", 0}, {"ev", "x"}, {"ws", 2}},
            R"({"ev":"e.v","src":"page","t":1700000000123,"ws":2})"},
        {"number", 42, R"({"ev":"e.v","src":"page","t":1700000000123})"},
        {"string", "text", R"({"ev":"e.v","src":"page","t":1700000000123})"},
        {"array", json::array({1, 2}), R"({"ev":"e.v","src":"page","t":1700000000123})"},
        {"null", nullptr, R"({"ev":"e.v","src":"page","t":1700000000123})"},
        {"nested kept compact", {{"a", {{"b", json::array({1, nullptr})}}}},
            R"({"a":{"b":[1,null]},"ev":"e.v","src":"page","t":1700000000123})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace_line(1700000000123, "page", "e.v", c.data), std::string(c.line) + "\n") << c.name;
}

TEST(Trace, TestMarkIsTheFirstOccurrenceOnly)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> mark;
    };
    const std::string forty(40, 'a');
    // An id has 1 to 40 characters; the hyphen is allowed, while the underscore, the space and
    // non-ASCII letters are not. The first "[nt:" decides alone: if its id is bad, a valid mark
    // later in the text is not looked for.
    const Case cases[] = {
        {"between words", "hello [nt:ab-12] world", "[nt:ab-12]"},
        {"none", "hello world", std::nullopt},
        {"no closing bracket", "hello [nt:ab-12", std::nullopt},
        {"empty id", "[nt:]", std::nullopt},
        {"40 characters", "[nt:" + forty + "]", "[nt:" + forty + "]"},
        {"41 characters", "[nt:" + forty + "a]", std::nullopt},
        {"space in the first, valid later", "[nt:a b] and [nt:ok]", std::nullopt},
        {"invalid character", "[nt:a_b]", std::nullopt},
        {"first of two valid", "[nt:one][nt:two]", "[nt:one]"},
        {"non-ASCII id", "[nt:\u00e9]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_test_mark(c.body), c.mark) << c.name;
}

TEST(Trace, PathIsTheFirstArgumentOnly)
{
    // An empty value still counts as a path, unlike a missing argument: TraceSink then tries to
    // open it and warns. The switch without "=" and the same text in the middle of an argument do
    // not count.
    EXPECT_EQ(trace_path({"q", "--notify-trace=/a", "--notify-trace=/b"}), "/a");
    EXPECT_EQ(trace_path({"q", "--notify-trace="}), "");
    EXPECT_FALSE(trace_path({"q", "--notify-trace", "x--notify-trace=/c"}));
}

TEST(TraceSink, OpensOnceWhenFirstUsesRace)
{
    TempDir dir;
    TraceSink sink;
    std::vector<std::thread> threads;
    // Each thread offers a file name of its own, so the number of files that exist afterwards
    // tells how many opens took place. Which thread wins is left open.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            sink.open_once({"q", "--notify-trace=" + dir.path() + "/t" + std::to_string(i) + ".jsonl"});
            sink.write("{\"i\":" + std::to_string(i) + "}\n");
        });
    // The threads use sink and dir by reference, so they must have ended before the checks and
    // before either is destroyed.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(sink.enabled());
    int files = 0;
    for (int i = 0; i < 8; ++i)
        files += QFile::exists(QString::fromStdString(dir.path() + "/t" + std::to_string(i) + ".jsonl"));
    EXPECT_EQ(files, 1);
}

TEST(TraceSink, LinesFromFourThreadsNeverInterleave)
{
    TempDir dir;
    const auto path = dir.path() + "/trace.jsonl";
    {
        // The inner scope closes this file, and so flushes its line, before the sink opens the
        // same path.
        QFile existing(QString::fromStdString(path));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("{\"kept\":true}\n"); // appended to, never truncated
    }
    TraceSink sink;
    sink.open_once({"q", "--notify-trace=" + path});
    constexpr int kPerThread = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Lines of different lengths, some past a typical stdio buffer.
            const json padding = std::string(static_cast<size_t>(t) * 3000, 'x');
            // Every fiftieth line carries the padding: 100 lines per thread, with 0, 3000, 6000 or
            // 9000 characters depending on the thread.
            for (int i = 0; i < kPerThread; ++i)
                sink.write(trace_line(
                    1, "shell", "stress", {{"thread", t}, {"i", i}, {"pad", i % 50 == 0 ? padding : json("")}}));
        });
    for (auto& thread : threads)
        thread.join();

    // The sink is still open at this point, so the lines must have reached the file through write
    // alone, without waiting for a close.
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The set and the line count work together: 20000 distinct pairs show that no line was lost,
    // and 20001 lines in all, with the one already there, that none was written twice.
    std::set<std::pair<int, int>> seen;
    int lines = 0;
    while (!file.atEnd()) {
        const auto line = file.readLine().toStdString();
        ASSERT_EQ(line.back(), '\n');
        const auto value = json::parse(line); // throws on a torn line
        if (lines++ == 0) {
            EXPECT_EQ(value, json({{"kept", true}}));
            continue;
        }
        seen.emplace(value["thread"].get<int>(), value["i"].get<int>());
    }
    EXPECT_EQ(seen.size(), 4u * kPerThread);
    EXPECT_EQ(lines, 1 + 4 * kPerThread);
}

TEST(TraceSink, UnopenablePathLeavesTracingOff)
{
    // A path that cannot be opened gives a warning and no tracing. The expected text stops before
    // the system's reason, which can differ. Without the argument, as at the end of this test,
    // tracing is off with no warning at all.
    for (const std::string path : {"/nonexistent-folder/trace.jsonl", ""}) {
        LogCapture log;
        TraceSink sink;
        sink.open_once({"q", "--notify-trace=" + path});
        EXPECT_FALSE(sink.enabled()) << path;
        EXPECT_TRUE(log.contains("WARN quillmere_desktop_lib::trace: notification trace: cannot open " + path + ": "))
            << path;
        sink.write("{}\n"); // ignored
    }
    LogCapture log;
    TraceSink off;
    off.open_once({"q", "--hidden"});
    EXPECT_FALSE(off.enabled());
    EXPECT_TRUE(log.lines.empty());
}

TEST(TraceCommand, LimitsOfNameAndData)
{
    testing::FakeApp app;
    app.make_state();
    // The reply is a success with a null value even for events that are dropped, so the page gets
    // no sign of a refusal. ASSERT leaves only this lambda, not the test.
    const auto call = [&](const json& args) {
        const auto reply = app.command("trace", args);
        ASSERT_TRUE(reply && reply->ok);
        EXPECT_TRUE(reply->value.is_null());
    };
    // {"s":"…"} is 8 bytes around the text.
    const auto data_of_size = [](size_t bytes) { return json{{"s", std::string(bytes - 8, 'x')}}; };
    TraceTail tail;
    call({{"event", std::string(40, 'e')}, {"data", {{"ws", 1}}}});
    call({{"event", std::string(41, 'f')}});
    call({{"event", ""}});
    call({{"event", "size.2000"}, {"data", data_of_size(2000)}});
    call({{"event", "size.2001"}, {"data", data_of_size(2001)}});
    call({{"event", "no.data"}});
    call({{"event", "own.src"}, {"data", {{"src", "shell"}, {"x", 1}}}});
    const auto lines = tail.lines();
    // Seven calls leave four lines. The name of 41 characters, the empty name and the data of 2001
    // bytes are dropped whole, not cut short; 40 characters and 2000 bytes are still within the
    // limits.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(json::parse(lines[0])["ev"], std::string(40, 'e'));
    EXPECT_EQ(json::parse(lines[0])["ws"], 1);
    EXPECT_EQ(json::parse(lines[1])["ev"], "size.2000");
    EXPECT_EQ(json::parse(lines[2]).size(), 3u);
    EXPECT_EQ(json::parse(lines[3])["src"], "page");
}

} // namespace
} // namespace quillmere::trace

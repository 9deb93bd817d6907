#include "fake_app.h"
#include "module_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using testing::FakeApp;

struct Counter {
    std::atomic<int> value{0};
};
struct Label {
    std::string text = "unset";
};

TEST(ModuleStates, EachRecordIsMadeOnceWithTheSharedRecordAndKeptApartByType)
{
    FakeApp app;
    EXPECT_EQ(state_of<Counter>(app), nullptr) << "nothing before set-up has made the shared record";
    app.make_state();
    auto* counter = state_of<Counter>(app);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->value, 0) << "default-made";
    counter->value = 7;
    state_of<Label>(app)->text = "mine";
    EXPECT_EQ(state_of<Counter>(app), counter);
    EXPECT_EQ(state_of<Counter>(app)->value, 7);
    EXPECT_EQ(state_of<Label>(app)->text, "mine");

    // A new shared record starts every module afresh.
    app.make_state();
    EXPECT_EQ(state_of<Counter>(app)->value, 0);
    EXPECT_EQ(state_of<Label>(app)->text, "unset");
}

TEST(ModuleStates, ThreadsAskingFirstAtOnceShareOneRecord)
{
    FakeApp app;
    app.make_state();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<Counter*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kThreads) { }
            seen[i] = state_of<Counter>(app);
            ++seen[i]->value;
        });
    for (auto& thread : threads)
        thread.join();
    for (auto* record : seen)
        EXPECT_EQ(record, seen[0]);
    EXPECT_EQ(seen[0]->value, kThreads) << "no update went to a record made twice";
}

} // namespace
} // namespace quillmere

/*
 * Checks when window options are refused and which window labels count as callers.
 */
#include "shared/window_rules.h"

#include "ports/shell_urls.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

TEST(WindowRules, RefusesATakenLabelAndADocumentWithoutItsOwnAddress)
{
    WindowOptions options;
    options.label = "print";
    options.url = QUrl(QStringLiteral("https://app.example/"));
    // A false result means no error; the second argument says whether the label is already taken.
    EXPECT_FALSE(window_options_error(options, false));
    EXPECT_EQ(window_options_error(options, true), "a window labelled print already exists");
    // Adding html makes the previously accepted https address an error, until window_document_url
    // supplies one.
    options.html = "<p>x</p>";
    EXPECT_TRUE(window_options_error(options, false));
    options.url = window_document_url(QStringLiteral("page"));
    EXPECT_FALSE(window_options_error(options, false));
}

TEST(WindowRules, OnlyTheGrantedLabelsCall)
{
    EXPECT_TRUE(is_calling_window({"main"}, "main"));
    EXPECT_FALSE(is_calling_window({"main"}, "print"));
    // An empty grant list admits nobody, not even main.
    EXPECT_FALSE(is_calling_window({}, "main"));
}

} // namespace
} // namespace quillmere::platform

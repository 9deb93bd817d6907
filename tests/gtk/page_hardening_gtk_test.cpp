#include "gtk/page_hardening_gtk.h"

#include <gtest/gtest.h>

namespace quillmere::platform {
namespace {

TEST(AnswerChoice, NothingTheEngineCannotShowIsDroppedAndNoPdfIsShown)
{
    struct Case {
        bool top_frame;
        bool attachment;
        bool engine_shows;
        const char* mime;
        AnswerChoice choice;
    };
    const Case cases[] = {
        {true, false, true, "text/html", AnswerChoice::Engine},
        {false, false, true, "image/png", AnswerChoice::Engine},
        // WebKit itself would drop these unseen.
        {true, false, false, "application/octet-stream", AnswerChoice::Download},
        {false, false, false, "application/zip", AnswerChoice::Download},
        {true, true, true, "text/html", AnswerChoice::Download},
        {false, true, true, "text/plain", AnswerChoice::Download},
        // A PDF, also where the engine would show it (its viewer on).
        {true, false, false, "application/pdf", AnswerChoice::Download},
        {true, false, true, "application/pdf", AnswerChoice::Download},
        {false, false, true, "application/pdf", AnswerChoice::Placeholder},
        {false, false, false, "application/x-pdf", AnswerChoice::Placeholder},
        {false, false, false, "text/pdf", AnswerChoice::Placeholder},
        // An attachment is the user's to keep, in a frame too.
        {false, true, false, "application/pdf", AnswerChoice::Download},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_choice(c.top_frame, c.attachment, c.engine_shows, c.mime), c.choice)
            << c.mime << " top " << c.top_frame << " attachment " << c.attachment << " shows " << c.engine_shows;
}

} // namespace
} // namespace quillmere::platform

#pragma once
// Screen readers and other assistive technology: whether the desktop says one is running, and
// the pages' accessibility tree, which the engine builds only when asked, since keeping it
// costs memory and CPU while nobody reads it.

#include <functional>
#include <memory>

namespace quillmere::platform {

struct AssistiveTechStatus {
    // Some assistive technology is active (a screen reader, a magnifier, an on-screen keyboard…).
    bool active = false;
    // A screen reader is.
    bool screen_reader = false;

    bool operator==(const AssistiveTechStatus&) const = default;
};

class AssistiveTech {
public:
    virtual ~AssistiveTech() = default;
    // Calls `on_status` with what the desktop says, once it is known, and again each time it
    // changes; a desktop that cannot tell never calls. Replaces an earlier callback.
    virtual void watch(std::function<void(AssistiveTechStatus)> on_status) = 0;
    // Turns the pages' accessibility tree (and the shell's announcements of its own widgets'
    // changes) on or off, for every page open now and later.
    virtual void set_page_accessibility(bool on) = 0;
};

} // namespace quillmere::platform

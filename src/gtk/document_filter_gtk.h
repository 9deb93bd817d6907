#pragma once
// A window holding a document from memory (the printed page) shows that document and nothing
// else. WebKit asks the navigation policy before it says which frame navigates, and lets a
// frame's navigation through there, so a refusal of the top frame's comes only with the answer,
// after the request has reached the server. A content filter, run in the page's process before
// any request is sent, stops every document load of the top frame instead; the document's own
// frames and its requests for resources load as before.

#include "gtk/glib_ptr.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::platform {

class DocumentOnlyFilter {
public:
    // Compiles the filter into a store under `folder`; windows wait for it.
    explicit DocumentOnlyFilter(const std::string& folder);
    ~DocumentOnlyFilter();
    DocumentOnlyFilter(const DocumentOnlyFilter&) = delete;
    DocumentOnlyFilter& operator=(const DocumentOnlyFilter&) = delete;

    // Puts the filter on `content`, then runs `ready`: at once when it is compiled, else once it
    // is. When it cannot be made, `ready` never runs: such a window loads nothing.
    void apply(WebKitUserContentManager* content, std::function<void()> ready);

private:
    struct FilterUnref {
        void operator()(WebKitUserContentFilter* filter) const { webkit_user_content_filter_unref(filter); }
    };
    // Shared with the compilation under way, which may end after the owner.
    struct State {
        std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter;
        bool failed = false;
        std::vector<std::pair<GOwned<WebKitUserContentManager>, std::function<void()>>> waiting;
    };
    static void on_saved(GObject* store, GAsyncResult* result, gpointer state);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    GOwned<GCancellable> m_cancel;
    GOwned<WebKitUserContentFilterStore> m_store;
};

} // namespace quillmere::platform

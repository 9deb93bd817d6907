/*
 * Compiles one content rule list that keeps a top frame on the shell's own document, and puts it
 * on the content managers passed in. The constructor starts the compilation; until on_saved has
 * the result, apply queues its callers, and afterwards it serves them at once or, after a failure,
 * drops them. Both sides meet in a shared state that the pending save holds weakly.
 */
#include "gtk/document_filter_gtk.h"

#include "ports/log.h"
#include "ports/shell_urls.h"

#include <string_view>

namespace quillmere::platform {
namespace {

constexpr const char* kIdentifier = "document-only";

// Every document the top frame would load is blocked, but the window's own (served by the
// shell, never from the network); frames and other requests are not matched.
std::string rules()
{
    // Order decides: the later rule lifts the block for addresses that match. The closing "/" ends
    // the host, so a longer host that merely starts the same stays blocked.
    const std::string own = "^" + std::string(kAssetScheme) + "://" + std::string(kDocumentHost) + "/";
    return R"([{"trigger": {"url-filter": ".*", "resource-type": ["document"], "load-context": ["top-frame"]},)"
           R"( "action": {"type": "block"}},)"
           R"( {"trigger": {"url-filter": ")"
        + own
        + R"(", "resource-type": ["document"], "load-context": ["top-frame"]},)"
          R"( "action": {"type": "ignore-previous-rules"}}])";
}

} // namespace

DocumentOnlyFilter::DocumentOnlyFilter(const std::string& folder)
    : m_cancel(g_cancellable_new()), m_store(webkit_user_content_filter_store_new(folder.c_str()))
{
    const auto source = rules();
    GBytes* bytes = g_bytes_new(source.data(), source.size());
    // on_saved frees this weak pointer; a strong one would keep the state alive past its owner.
    webkit_user_content_filter_store_save(
        m_store.get(), kIdentifier, bytes, m_cancel.get(), on_saved, new std::weak_ptr<State>(m_state));
    g_bytes_unref(bytes);
}

DocumentOnlyFilter::~DocumentOnlyFilter()
{
    g_cancellable_cancel(m_cancel.get());
}

void DocumentOnlyFilter::on_saved(GObject* store, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
    GError* failure = nullptr;
    std::unique_ptr<WebKitUserContentFilter, FilterUnref> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &failure));
    const GOwnedError error(failure);
    const auto state = weak->lock();
    if (!state)
        return; // the owner is gone
    // Moved out first: on failure the callbacks go unrun with this local, and on success a ready
    // may call apply again without touching the list being walked.
    auto waiting = std::move(state->waiting);
    if (!filter) {
        state->failed = true;
        log::warn(log::target::window, "the printed page's content filter cannot be made: {}", error_text(error.get()));
        return;
    }
    state->filter = std::move(filter);
    for (auto& [content, ready] : waiting) {
        webkit_user_content_manager_add_filter(content.get(), state->filter.get());
        ready();
    }
}

void DocumentOnlyFilter::apply(WebKitUserContentManager* content, std::function<void()> ready)
{
    if (m_state->failed)
        return;
    if (!m_state->filter) {
        m_state->waiting.emplace_back(
            GOwned<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), std::move(ready));
        return;
    }
    webkit_user_content_manager_add_filter(content, m_state->filter.get());
    ready();
}

} // namespace quillmere::platform

#include "gtk/shell_scheme_gtk.h"

#include "gtk/glib_ptr.h"
#include "ports/shell_urls.h"
#include "shared/shell_assets.h"

#include <QUrl>

namespace quillmere::platform {
namespace {

void fail(WebKitURISchemeRequest* request)
{
    GOwnedError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void reply(WebKitURISchemeRequest* request, const std::string& body, const char* type)
{
    const GOwned<GInputStream> stream(g_memory_input_stream_new_from_data(
        g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body.size()), type);
}

} // namespace

ShellScheme::ShellScheme(WebKitWebContext* context)
{
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // A secure scheme, as on Qt: the shell's pages are secure contexts; a plain-http dashboard is
    // still theirs to check (WebKit holds mixed content back on https pages only).
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void ShellScheme::serve(const std::string& path, std::string html)
{
    m_documents[path] = std::move(html);
}

void ShellScheme::forget(const std::string& path)
{
    m_documents.erase(path);
}

void ShellScheme::on_request(WebKitURISchemeRequest* request, gpointer self)
{
    static_cast<ShellScheme*>(self)->answer(request);
}

void ShellScheme::answer(WebKitURISchemeRequest* request)
{
    const auto* method = webkit_uri_scheme_request_get_http_method(request);
    const auto url = QUrl(QString::fromUtf8(webkit_uri_scheme_request_get_uri(request)));
    if (method && std::string_view(method) != "GET") {
        fail(request);
        return;
    }
    if (is_window_document(url)) {
        const auto it = m_documents.find(url.path().toStdString());
        if (it == m_documents.end()) {
            fail(request);
            return;
        }
        // The page's text is the UTF-8 the bridge carried, whether or not it says so itself.
        reply(request, it->second, "text/html;charset=utf-8");
        return;
    }
    const auto asset = read_shell_asset(url);
    if (!asset) {
        fail(request);
        return;
    }
    reply(request, asset->body, asset->type.c_str());
}

} // namespace quillmere::platform

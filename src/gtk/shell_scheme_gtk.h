#pragma once
// The shell's own scheme in the web view (ports/shell_urls.h): the start page from the files
// compiled in under :/offline, and the documents windows hold in memory.

#include <webkit2/webkit2.h>

#include <map>
#include <string>

namespace quillmere::platform {

class ShellScheme {
public:
    // Registers the scheme on `context`, a secure and CORS-enabled one, for as long as this lives.
    explicit ShellScheme(WebKitWebContext* context);
    ShellScheme(const ShellScheme&) = delete;
    ShellScheme& operator=(const ShellScheme&) = delete;

    // app://document/<path> answers `html` until forgotten.
    void serve(const std::string& path, std::string html);
    void forget(const std::string& path);

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void answer(WebKitURISchemeRequest* request);

    std::map<std::string, std::string> m_documents;
};

} // namespace quillmere::platform

#pragma once
// Serves the shell's own pages (the start page) from the executable's resources
// under app://localhost/.

#include <QWebEngineUrlSchemeHandler>

namespace quillmere::platform {

// Registers the scheme with the engine; must run before the application object exists.
void register_asset_scheme();

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace quillmere::platform

#pragma once
// Serves the shell's own pages (the start page) from the executable's resources
// under app://localhost/.

#include <QWebEngineUrlSchemeHandler>

namespace quillmere::platform {

// Registers the scheme with the engine; must run before the application object exists.
void register_asset_scheme();

// Schemes the engine would hand to the desktop by itself. Registered as our own, their
// navigations pass through the navigation policy like any other; nothing serves them.
inline constexpr const char* kPolicySchemes[] = {"mailto", "tel"};

class RefusingSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace quillmere::platform

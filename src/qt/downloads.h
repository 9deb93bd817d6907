#pragma once
// Hands every download of the profile to the handlers of the window whose page started it.

class QWebEngineProfile;

namespace quillmere::platform {

void route_downloads(QWebEngineProfile& profile);

} // namespace quillmere::platform

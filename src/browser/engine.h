#pragma once
// The embedded browser engine of the client: Chromium inside Qt WebEngine.
// Chromium's own sub-processes are QtWebEngineProcess, so this program is only
// ever the browser process.
//
// Thread: the UI thread; prepareEngine before the QApplication is made.
#include <string>
#include <vector>

class QWebEngineProfile;

namespace browser {

// The Chromium switches of the browser process for a browser proxy URL (empty:
// connect directly).
[[nodiscard]] std::vector<std::string> chromiumSwitches(const std::string& proxyUrl);

// Adds the switches for the proxy settings' browser proxy, read once here, to
// QTWEBENGINE_CHROMIUM_FLAGS (keeping what is there). The sandbox stays on
// unless QTWEBENGINE_DISABLE_SANDBOX is set.
void prepareEngine();

// UI thread, once, after the QApplication: the named persistent profile whose
// cache and storage live in `storageFolder` (made 0700 when missing), and
// whose cookies the CookieStore mirrors from then on.
QWebEngineProfile* startProfile(const std::string& storageFolder);
// The profile started above; null before.
[[nodiscard]] QWebEngineProfile* profile();

}  // namespace browser

#pragma once
// The page side of the bridge, injected into documents when they are created.
#include <QString>

namespace browser {

// Main frame only, main world: `bridge.callHandler`, `bridge.registerHandler`
// and `external.OA_SMS` over the web channel object `channelObject`.
[[nodiscard]] QString bridgeScript(const QString& channelObject);
// qwebchannel.js as Qt ships it, as one expression that defines nothing
// global and gives the QWebChannel class.
[[nodiscard]] QString channelLibrary();
// Every frame: the read-only marker object on the window.
[[nodiscard]] QString markerScript();

}  // namespace browser

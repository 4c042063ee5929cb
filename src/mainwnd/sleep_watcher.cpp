/*
 * Subscribes to logind's sleep signal when constructed and hands each one to the callback given
 * there. The slot is looked up by its text signature, so its single bool has to match the signal's
 * argument.
 */
#include "mainwnd/sleep_watcher.h"

#include <QDBusConnection>

#include "log/log.h"

SleepWatcher::SleepWatcher(std::function<void(bool)> onSleep) : onSleep_(std::move(onSleep)) {
  const bool connected = QDBusConnection::systemBus().connect(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
      SLOT(prepareForSleep(bool)));
  if (!connected) QLOG_INFO("no system bus: sleep and wake-up are not followed.");
}

void SleepWatcher::prepareForSleep(bool sleeping) {
  QLOG_INFO("PrepareForSleep:%_", sleeping);
  if (onSleep_) onSleep_(sleeping);
}

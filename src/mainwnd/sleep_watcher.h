#pragma once
// The system going to sleep and waking up, from logind's PrepareForSleep
// signal on the system bus. Without a system bus nothing is reported.
//
// Thread: the UI thread.
#include <QObject>
#include <functional>

class SleepWatcher : public QObject {
  Q_OBJECT
 public:
  // `onSleep(true)` before the system sleeps, `onSleep(false)` after it woke.
  explicit SleepWatcher(std::function<void(bool sleeping)> onSleep);

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  std::function<void(bool)> onSleep_;
};

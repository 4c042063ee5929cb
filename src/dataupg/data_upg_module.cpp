#include "dataupg/data_upg_module.h"

#include <QEventLoop>
#include <QPointer>
#include <atomic>
#include <thread>

#include "dataupg/data_upg_wnd.h"
#include "dataupg/data_upgrade.h"
#include "log/log.h"

namespace {

class DataUpgModule_Impl : public module::IDataUpgModule {
 public:
  bool UpgradeData(QWidget* parent, std::uint32_t uid) override;

 private:
  std::vector<dataupg::OldDbFile> files_;
  bool running_ = false;
};

bool DataUpgModule_Impl::UpgradeData(QWidget* parent, std::uint32_t uid) {
  if (uid == 0) return false;
  if (running_) {
    QLOG_ERROR("upgrade is running already.");
    return false;
  }
  files_ = dataupg::collectOldDatabases(uid);
  if (files_.empty()) return false;
  running_ = true;

  auto* window = new CDataUpgWnd();
  window->Create(parent);
  window->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  const std::shared_ptr<UpgradeProgressDelegate> delegate = window->progressDelegate();

  QEventLoop loop;
  QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  std::atomic<bool> stop{false};
  std::thread worker([files = files_, delegate, &stop] {
    qlog::runGuarded("data upgrade", [&] { dataupg::runUpgrade(files, delegate.get(), stop); });
    delegate->finished();
  });
  window->show();
  // Until the window is gone: closed when the worker has ended, or by the user.
  loop.exec();
  // A window closed early stops the worker at its next row; either way the
  // import has ended when this call answers.
  stop = true;
  worker.join();
  running_ = false;
  return true;
}

}  // namespace

namespace module {

IDataUpgModule* getDataUpgModule() {
  static DataUpgModule_Impl instance;
  return &instance;
}

}  // namespace module

// KxUpdate: started by the client when the server offers an update. It runs
// alone (one updater at a time), asks the user before it ends the client that
// started it, applies the update on a worker thread behind its progress
// window, and its finish button starts the launcher.
#include <QApplication>
#include <QMessageBox>
#include <QStandardPaths>

#include <thread>

#include "fs/paths.h"
#include "platform/lock/login_lock.h"
#include "platform/process/process.h"
#include "updater/updater.h"
#include "updater_dialog/update_dialog.h"
#include "zellog/zellog.h"

namespace {

constexpr const char* kCaption = "温馨提醒";
constexpr const char* kDownloadPage = "https://www.belmor-oa.com/download/p2024.php?F=&K=";

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

void closeFailed() {
  QMessageBox::information(
      nullptr, text(kCaption),
      text("关闭BelmorOA失败，请重试或前往%1,手动下载完整包安装。").arg(text(kDownloadPage)));
}

// Ends the client that started us, after asking; only that process, and only
// when it really is the client of this installation. False to stop here.
bool closeClient(const updater::UpdateParams& params) {
  ZEL_LOG("查询BelmorOA程序退出");
  if (platform::processExecutable(params.clientPid) != params.installDir + "quorvel") return true;
  ZEL_LOG("BelmorOA未退出");
  if (QMessageBox::question(nullptr, text(kCaption), text("您的BelmorOA正在运行，是否关闭BelmorOA进行升级"),
                            QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    ZEL_LOG("取消升级");
    return false;
  }
  if (!platform::endProcess(params.clientPid, 5000)) {
    closeFailed();
    ZEL_LOG("退出BelmorOA失败");
    return false;
  }
  return true;
}

int run(QApplication& app, const std::vector<std::string>& args) {
  platform::NamedLock single(UserDataPaths::getLockDir());
  if (single.take("BelmorOA更新程序 KxUpdate") != platform::NamedLock::Result::Taken) {
    ZEL_LOG("程序已启动");
    return 0;
  }
  updater::UpdateParams params;
  if (!updater::parseArgs(args, util::getExeDir(), params)) {
    QMessageBox::critical(nullptr, text(kCaption), text("参数错误"));
    return 1;
  }
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!downloads.isEmpty()) params.downloadDir = downloads.toStdString() + "/";
  std::string line = "启动参数：KxUpdate";
  for (const std::string& a : args) line += " " + a;
  ZEL_LOG("%s", line.c_str());
  if (!closeClient(params)) return 0;
  ZEL_LOG("BelmorOA程序退出成功");
  ZEL_LOG("获得皮肤资源");
  const QString status = params.mode == updater::Mode::Full
                             ? text("正在下载") + " " + QString::fromStdString(params.displayText)
                             : text("正在更新，请稍候...");
  const std::string launcher = params.installDir + params.launcherName;
  auto dialog = CDlgIncrUpdate::create(params.installDir + "skn/DirectUpdate.ui", status, [launcher] {
    if (util::isPathExist(launcher)) (void)platform::startDetached(launcher, {});
  });
  if (!dialog) {
    closeFailed();
    return 1;
  }
  ZEL_LOG("开启更新线程");
  CDlgIncrUpdate* window = dialog.get();
  // The full update asks to close once it has ended well: the dialog shows the
  // end first, as a close before it would be refused mid-update.
  const updater::UpdateSink sink{[window](int p) { window->postProgress(p); },
                                 [window] {
                                   window->postEnded(true);
                                   window->postClose();
                                 }};
  std::thread worker([&params, &sink, window] {
    const bool ok = params.mode == updater::Mode::Full ? updater::UpdateAll(params, sink)
                                                       : updater::UpdateIncr(params, sink);
    window->postEnded(ok);
  });
  ZEL_LOG("打开更新窗口");
  window->show();
  app.exec();
  ZEL_LOG("更新窗口关闭");
  worker.join();
  ZEL_LOG("管理线程退出");
  return params.success ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ZelUtil::startLogging();
  ZelUtil::createAppLogger();
  ZelUtil::configureAppLogger();
  ZelUtil::setAppLogFolder(UserDataPaths::getLogDir());
  ZEL_LOG("BelmorOA增量升级程序开始启动");
  const int status = run(app, std::vector<std::string>(argv + 1, argv + argc));
  ZEL_LOG("进程结束");
  ZelUtil::stopLogging();
  return status;
}

// The page bridge's costs in a real page window, each beside a bare web-channel
// round trip in the same run:
//   - 1,000 sequential echo calls through the bridge (median and p99 ms);
//   - 10,000 JsInvoke events sent from a worker thread (events/s), and the
//     largest gap a 1 ms UI-thread timer sees meanwhile;
//   - the time from process start to the first painted page window.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "browser/engine.h"
#include "browser/page_window.h"
#include "fs/file_url.h"

namespace {

constexpr int kEchoes = 1000, kEvents = 10000;

double secondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  s = s.substr(s.rfind(')') + 2);  // fields after the command name start at field 3
  std::istringstream in(s);
  std::string field;
  for (int i = 3; i <= 22; ++i) in >> field;  // field 22: start time in clock ticks after boot
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec + now.tv_nsec / 1e9 - std::stod(field) / sysconf(_SC_CLK_TCK);
}

struct Config : browser::PageConfig {
  std::string program;
  std::string programFolder() const override { return program; }
  std::string sessionId() const override { return {}; }
  std::string oaAddress() const override { return {}; }
  std::string locale() const override { return "zh-CN"; }
  std::vector<std::string> openableFolders() const override { return {}; }
};

// The bare baseline: the same echo and the same event, straight on a web channel.
class Bare : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QString echo(const QString& s) { return s; }
 signals:
  void tick(const QString& json);
};

class BenchWnd : public CCefDuiWnd {
 public:
  BenchWnd() : CCefDuiWnd("MainWnd") {
    auto set = std::make_unique<bridge::JsFunction>(this);
    set->context().addSync("echo", [](std::string args) { return args; });
    setFunctions(std::move(set));
  }
  std::string GetWindowKey() const override { return "bench"; }
  std::string GetPagePath() const override { return "bench.html" + getPageQuery(); }
  void OnSetTitle(const std::string& title) override {
    if (title.empty() || title.front() != '{') return;
    last = QJsonDocument::fromJson(QByteArray::fromStdString(title.substr(0, title.rfind(" #")))).object();
    if (waiting) waiting->quit();
  }
  // Runs the loop until a report holding `key` arrives; ends the program after two minutes without.
  QJsonObject await(const char* key) {
    if (!last.contains(key)) {
      QEventLoop loop;
      waiting = &loop;
      QTimer::singleShot(120000, &loop, &QEventLoop::quit);
      loop.exec();
      waiting = nullptr;
    }
    if (!last.contains(key)) {
      std::fprintf(stderr, "no \"%s\" report from the page\n", key);
      std::exit(1);
    }
    return last;
  }
  void run(const QString& js) { browserControl()->page()->runJavaScript(js); }

  QJsonObject last;
  QEventLoop* waiting = nullptr;
};

// Worst gap between ticks of a 1 ms timer on the UI thread.
class GapWatch {
 public:
  GapWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      worst_ = std::max(worst_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
    last_ = std::chrono::steady_clock::now();
    timer_.start(1);
  }
  double worstMs() const { return worst_; }

 private:
  QTimer timer_;
  std::chrono::steady_clock::time_point last_;
  double worst_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (getuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update --disable-sync", 0);
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("quorvel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp / "program");
  setenv("QUORVEL_DATA_ROOT", (tmp.string() + "/").c_str(), 1);
  Config config;
  config.program = (tmp / "program").string() + "/";
  std::ofstream(config.program + "setting.ini")
      << "[Setting]\nPage=" << util::fileUrlFromPath(QUORVEL_BENCH_PAGES) << "\n";

  browser::prepareEngine();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  browser::setPageConfig(&config);
  CDuiWnd::setSkinFolder(QUORVEL_SKIN_FOLDER);
  browser::startProfile(tmp.string() + "/browser/");

  auto* w = new BenchWnd;
  if (!w->Create()) return 1;
  Bare bare;
  w->browserControl()->page()->webChannel()->registerObject("bare", &bare);
  w->show();
  w->await("painted");
  const double startToPaint = secondsSinceProcessStart();

  w->run(QString("bridgeEchoes(%1)").arg(kEchoes));
  const QJsonObject echo = w->await("echo")["echo"].toObject();

  w->run(QString("countEvents(%1)").arg(kEvents));
  w->await("ready");
  double bridgeGap = 0, bridgeRate = 0;
  {
    GapWatch gaps;
    const JsInvoker send = w->invoker();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread worker([&] {
      for (int i = 0; i < kEvents; ++i) send("tick", "{\"i\":1}");
    });
    w->await("events");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    worker.join();
    bridgeRate = kEvents / s;
    bridgeGap = gaps.worstMs();
  }

  QFile lib(":/qtwebchannel/qwebchannel.js");
  lib.open(QIODevice::ReadOnly);
  w->run(QString::fromUtf8(lib.readAll()));
  w->run(QString("bareChannel(%1)").arg(kEchoes));
  const QJsonObject bareEcho = w->await("bareEcho")["bareEcho"].toObject();
  double bareGap = 0, bareRate = 0;
  {
    GapWatch gaps;
    const auto t0 = std::chrono::steady_clock::now();
    // The baseline has no worker: the UI thread emits, the channel carries.
    for (int i = 0; i < kEvents; ++i) emit bare.tick("{\"i\":1}");
    w->await("bareEvents");
    bareRate = kEvents / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bareGap = gaps.worstMs();
  }

  std::printf("%-44s %14s %14s\n", "figure", "bridge", "bare channel");
  std::printf("%-44s %14.3f %14.3f\n", "echo round trip, median (ms, 1000 calls)", echo["median"].toDouble(),
              bareEcho["median"].toDouble());
  std::printf("%-44s %14.3f %14.3f\n", "echo round trip, p99 (ms)", echo["p99"].toDouble(), bareEcho["p99"].toDouble());
  std::printf("%-44s %14.0f %14.0f\n", "events delivered per second (10000)", bridgeRate, bareRate);
  std::printf("%-44s %14.1f %14.1f\n", "largest UI-thread gap while sending (ms)", bridgeGap, bareGap);
  std::printf("%-44s %14.3f %14s\n", "process start to first painted window (s)", startToPaint, "-");
  delete w;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return 0;
}

#include "browser_bench.moc"

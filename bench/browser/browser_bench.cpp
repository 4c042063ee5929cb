// The page bridge's costs in a real page window, each beside a bare web-channel
// round trip in the same run:
//   - 1,000 sequential echo calls through the bridge (median and p99), timed
//     natively: the time between one call's arrival and the next is one round
//     trip (the page's clock is too coarse for it);
//   - 10,000 JsInvoke events sent from a worker thread (events/s), and the
//     largest gap a 1 ms UI-thread timer sees meanwhile;
//   - the time from process start to the first painted page window, beside a
//     second process of this program that shows the same page in a bare
//     QWebEngineView.
// Breakdown rows that tell where the bridge's time goes:
//   - an echo whose reply is posted to the window, as a worker's reply is, so
//     it travels as a message of its own (the sync echo's reply rides back with the call's answer);
//   - 10,000 events sent on the UI thread itself (no hop from a worker);
//   - the native dispatcher alone (name lookup, logging, timing, the reply
//     handed to the window) beside a bare call of the same handler.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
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

using Clock = std::chrono::steady_clock;

// Arrivals of sequential echo calls; each gap is one round trip.
struct Arrivals {
  std::vector<Clock::time_point> at;
  // Median and 99th percentile round trip in ms.
  std::pair<double, double> stats() const {
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    if (gaps.empty()) return {0, 0};
    std::sort(gaps.begin(), gaps.end());
    return {gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100]};
  }
};

// The bare baseline: the same echo and the same event, straight on a web channel.
class Bare : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QString echo(const QString& s) {
    arrivals.at.push_back(Clock::now());
    return s;
  }
  Arrivals arrivals;
 signals:
  void tick(const QString& json);
};

class BenchWnd : public CCefDuiWnd {
 public:
  BenchWnd() : CCefDuiWnd("MainWnd") {
    auto set = std::make_unique<bridge::JsFunction>(this);
    set->context().addSync("echo", [this](std::string args) {
      arrivals.at.push_back(Clock::now());
      return args;
    });
    set->context().addAsync("echoLater", [this](std::string callName, std::string args) {
      later.at.push_back(Clock::now());
      invoker()(callName, args);  // posted: the reply leaves on a later turn, as a worker's would
    });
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
  Arrivals arrivals, later;
};

// The page-function host of the dispatcher figure: replies go nowhere.
struct NullHost : bridge::PageHost {
  void JsInvoke(const std::string&, const std::string& json) override { bytes += json.size(); }
  size_t bytes = 0;
};

// Microseconds per call of the native dispatcher, and of a bare call of the
// same handler, over `n` calls each.
std::pair<double, double> dispatcherCost(int n) {
  NullHost host;
  bridge::JsFunction set(&host);
  const bridge::SyncHandler echo = [](std::string args) { return args; };
  set.context().addSync("echo", echo);
  const std::string args = "{\"n\":1}";
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) bridge::dispatchPageCall(&set, host, "echo000001", args, "failed");
  const auto t1 = Clock::now();
  for (int i = 0; i < n; ++i) host.JsInvoke("echo000001", echo(args));
  const auto t2 = Clock::now();
  const auto us = [n](auto d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  return {us(t1 - t0), us(t2 - t1)};
}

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

// The baseline process: the same page in a bare view; prints the seconds from
// process start to its first paint.
int bareFirstPaint(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWebEngineView view;
  QObject::connect(&view, &QWebEngineView::titleChanged, [](const QString& title) {
    if (!title.contains("painted")) return;
    std::printf("%.6f\n", secondsSinceProcessStart());
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  view.resize(800, 600);
  view.load(QUrl::fromLocalFile(QStringLiteral(QUORVEL_BENCH_PAGES "bench.html")));
  view.show();
  QTimer::singleShot(120000, [] { QCoreApplication::exit(1); });
  return app.exec();
}

double bareFirstPaintInAnotherProcess() {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--bare-first-paint"});
  if (!child.waitForFinished(150000) || child.exitCode() != 0) return -1;
  return child.readAllStandardOutput().trimmed().toDouble();
}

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

  if (argc > 1 && std::string(argv[1]) == "--bare-first-paint") {
    const int rc = bareFirstPaint(argc, argv);
    std::error_code ignored;  // the second process has a folder of its own
    std::filesystem::remove_all(tmp, ignored);
    return rc;
  }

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
  w->await("echo");
  const auto [echoMedian, echoP99] = w->arrivals.stats();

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
  w->await("bareEcho");
  const auto [bareMedian, bareP99] = bare.arrivals.stats();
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

  delete w;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The breakdown in a second window: the first one's transport now serves
  // the bare channel.
  auto* w2 = new BenchWnd;
  if (!w2->Create()) return 1;
  w2->show();
  w2->await("painted");
  w2->run(QString("bridgeEchoesLater(%1)").arg(kEchoes));
  w2->await("echoLater");
  const double laterMedian = w2->later.stats().first;
  w2->run(QString("countEvents(%1, 'tock', 'uiEvents')").arg(kEvents));
  w2->await("ready");
  double uiRate = 0;
  {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) w2->JsInvoke("tock", "{\"i\":1}");
    w2->await("uiEvents");
    uiRate = kEvents / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  delete w2;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto [dispatchUs, bareCallUs] = dispatcherCost(100000);
  const double bareStartToPaint = bareFirstPaintInAnotherProcess();

  std::printf("%-48s %12s %12s %8s\n", "figure", "ours", "baseline", "ratio");
  auto row = [](const char* name, double ours, double base, const char* format) {
    std::printf("%-48s ", name);
    std::printf(format, ours);
    std::printf(" ");
    std::printf(format, base);
    std::printf(" %8.2f\n", base > 0 ? ours / base : 0.0);
  };
  row("echo round trip, median (ms, 1000 calls)", echoMedian, bareMedian, "%12.4f");
  row("echo round trip, p99 (ms)", echoP99, bareP99, "%12.4f");
  row("events delivered per second (10000)", bridgeRate, bareRate, "%12.0f");
  row("largest UI-thread gap while sending (ms)", bridgeGap, bareGap, "%12.1f");
  row("process start to first painted window (s)", startToPaint, bareStartToPaint, "%12.3f");
  row("breakdown: echo replied later, median (ms)", laterMedian, bareMedian, "%12.4f");
  row("breakdown: events sent on the UI thread per second", uiRate, bareRate, "%12.0f");
  row("breakdown: dispatcher per call vs bare call (us)", dispatchUs, bareCallUs, "%12.3f");
  std::printf("baselines: the bare web channel in this process; for the first paint, a bare view in a new process\n");
  std::error_code ignored;
  std::filesystem::remove_all(tmp, ignored);
  return 0;
}

#include "browser_bench.moc"

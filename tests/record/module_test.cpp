// The library as the client sees it: libKXRecord.so through its exported
// interface, against a real sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "record/kx_record_module.h"
#include "record/sound_test_support.h"
#include "support/test_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each byte goes through uint8_t because a plain char may be negative and would spread its sign
// over the higher bits. The caller makes sure that four bytes exist at the offset.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
}

// Collects the library's failure texts, from whatever thread they come.
class Errors {
 public:
  Errors() {
    module::getKXRecordModule()->SetErrorCallback([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      // A promise can be fulfilled only once, so later texts are just added to the list; a second
      // set_value would throw.
      if (texts_.size() == 1) first_.set_value(text);
    });
  }
  // The callback holds a pointer to this object, so it is taken away before the members it uses
  // are destroyed.
  ~Errors() { module::getKXRecordModule()->SetErrorCallback(nullptr); }

  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  // May be called once per object, since a promise hands out a single future.
  std::future<std::string> first() { return first_.get_future(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::promise<std::string> first_;
};

// Each test gets a new folder, error collector and sound server. Members are destroyed in reverse
// order, so the server stops while the error callback is still in place.
class RecordModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.started()) << server_.log(); }

  module::IKXRecordModule& m = *module::getKXRecordModule();
  const std::string dir = testsupport::makeTempDir("rec");
  Errors errors;

 private:
  soundtest::PulseServer server_;
};

// What the sound itself holds is the engine's test (recorder_test); here the
// library's calls and the files they leave.
bool isWholeWav(const std::string& wav) { return wav.size() >= 44 && le32(wav, 40) == wav.size() - 44; }

// The second start must finish the first file before it returns, as the file is read right
// afterwards. The second file appears only at the stop.
TEST_F(RecordModule, StartingAgainWritesTheFirstRecordingFirst) {
  ASSERT_TRUE(m.StartRecord((dir + "first.wav").c_str()));
  ASSERT_TRUE(m.StartRecord((dir + "second.wav").c_str()));
  EXPECT_TRUE(isWholeWav(testsupport::readFile(dir + "first.wav")));
  EXPECT_FALSE(fs::exists(dir + "second.wav"));
  ASSERT_TRUE(m.StopRecord());
  EXPECT_TRUE(fs::exists(dir + "second.wav"));
  EXPECT_FALSE(m.StopRecord()) << "nothing left to stop";
}

TEST_F(RecordModule, ARecordingStillRunningAtExitIsWritten) {
  // A separate process is needed because the write happens at exit. It finds the test's sound
  // server through the inherited environment.
  const auto r = soundtest::run({testsupport::programDir() + "record_at_exit", dir + "exit.wav"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(isWholeWav(testsupport::readFile(dir + "exit.wav")));
}

TEST_F(RecordModule, StopWithoutStartWritesNothing) {
  EXPECT_FALSE(m.StopRecord());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(RecordModule, AStopAtOnceGivesAValidShortFile) {
  const std::string path = dir + "录音 voice.wav";  // paths are UTF-8
  ASSERT_TRUE(m.StartRecord(path.c_str()));
  ASSERT_TRUE(m.StopRecord());
  const std::string wav = testsupport::readFile(path);
  // A header with no sound after it also passes, so the check holds however little was captured
  // before the stop.
  ASSERT_TRUE(isWholeWav(wav));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 24), 8000u);           // samples per second
  // One read covers two 16-bit fields: the format tag in the low half and the channel count in the
  // high half, together 65537.
  EXPECT_EQ(le32(wav, 20), 1u | 1u << 16);   // PCM, one channel
  EXPECT_EQ(le32(wav, 32), 2u | 16u << 16);  // block align 2, 16 bits
}

// The bad path shows only at the stop: the start succeeds, and the failure comes back as the
// return value without an error text.
TEST_F(RecordModule, AnUnwritablePathDiscardsTheRecording) {
  ASSERT_TRUE(m.StartRecord((dir + "no/such/folder/rec.wav").c_str()));
  EXPECT_FALSE(m.StopRecord());
  EXPECT_TRUE(errors.texts().empty()) << "nothing is shown for it";
}

TEST_F(RecordModule, HundredStartAndStopCycles) {
  for (int i = 0; i < 100; ++i) {
    // Two names take turns, so from the third cycle on each stop writes to a path that already
    // exists.
    const std::string path = dir + "cycle" + std::to_string(i % 2) + ".wav";
    ASSERT_TRUE(m.StartRecord(path.c_str())) << i;
    ASSERT_TRUE(m.StopRecord()) << i;
    ASSERT_TRUE(fs::exists(path)) << i;
  }
  EXPECT_TRUE(errors.texts().empty());
}

TEST_F(RecordModule, PlaysSoundsAndStopsThem) {
  testsupport::writeFile(dir + "short.wav", soundtest::wavBytes(soundtest::sine(440, 0.3)));
  testsupport::writeFile(dir + "long.wav", soundtest::wavBytes(soundtest::sine(660, 5.0)));
  m.PlayWave((dir + "long.wav").c_str());
  m.PlayWave((dir + "short.wav").c_str());  // replaces the long one
  m.PlayWave("");                            // stops it, plays nothing
  m.PlayWave(nullptr);
  m.PlayWave((dir + "short.wav").c_str());
  m.StopPlay();
  m.StopPlay();  // a second stop does nothing
  EXPECT_TRUE(errors.texts().empty());
}

// Each file but the text one starts from the same valid tone and changes header fields or chunks.
// The offsets count from the file start: 16 format length, 22 channels, 32 block align, 34 bits
// per sample, 36 data chunk, 40 data length.
std::string badWavs(const std::string& dir) {
  std::string wav = soundtest::wavBytes(soundtest::sine(440, 0.2));
  testsupport::writeFile(dir + "list.wav", wav.substr(0, 36) + std::string("LIST\4\0\0\0INFO", 12) + wav.substr(36));
  std::string zeroAlign = wav;
  zeroAlign[32] = zeroAlign[33] = 0;
  testsupport::writeFile(dir + "align0.wav", zeroAlign);
  std::string fmt18 = wav;
  fmt18[16] = 18;
  fmt18.insert(36, 2, '\0');
  testsupport::writeFile(dir + "fmt18.wav", fmt18);
  std::string huge = wav;
  // With the top byte left at 0 the header claims 16777215 bytes of sound, while 3200 follow.
  huge[40] = huge[41] = huge[42] = '\xff';
  testsupport::writeFile(dir + "huge.wav", huge);
  testsupport::writeFile(dir + "text.wav", "not a wave file at all");
  std::string eightBit = wav;  // 8-bit stereo is a format the device takes
  eightBit[22] = 2, eightBit[34] = 8;
  testsupport::writeFile(dir + "u8stereo.wav", eightBit);
  return dir;
}

// What is checked is that no error text arrives for any of these files, including one that was
// never written.
TEST_F(RecordModule, FilesNotInTheAcceptedFormPlayNothingSilently) {
  badWavs(dir);
  for (const char* name : {"list.wav", "align0.wav", "fmt18.wav", "text.wav", "missing.wav", "huge.wav", "u8stereo.wav"}) {
    m.PlayWave((dir + name).c_str());
    m.StopPlay();
  }
  EXPECT_TRUE(errors.texts().empty());
}

TEST_F(RecordModule, AFormatNoDeviceTakesIsReported) {
  std::string wav = soundtest::wavBytes(soundtest::sine(440, 0.2));
  wav[34] = 12;  // 12 bits per sample
  testsupport::writeFile(dir + "odd.wav", wav);
  // The future is taken before playing, and the wait allows for a text that comes from another
  // thread.
  auto first = errors.first();
  m.PlayWave((dir + "odd.wav").c_str());
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(first.get(), "not found wav device!");
}

TEST(RecordModuleWithoutServer, StartFailsAtOnceWithTheNoDeviceText) {
  soundtest::useUnreachableServer();
  module::IKXRecordModule& m = *module::getKXRecordModule();
  Errors errors;
  auto first = errors.first();
  const std::string path = testsupport::makeTempDir("rec") + "rec.wav";
  // The start runs on another thread so that a connection attempt that hangs shows up as a
  // timeout.
  auto started = std::async(std::launch::async, [&] { return m.StartRecord(path.c_str()); });
  ASSERT_EQ(started.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(started.get());
  // Waiting zero seconds requires the text to have been delivered by the time StartRecord
  // returned.
  ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(first.get(), "not found wav device!");
  EXPECT_FALSE(m.StopRecord()) << "a failed start leaves nothing to write";
  EXPECT_FALSE(fs::exists(path));

  m.PlayWave(path.c_str());  // missing file: silently nothing
  testsupport::writeFile(path, soundtest::wavBytes(soundtest::sine(440, 0.1)));
  m.PlayWave(path.c_str());
  // One text is from the failed start and one from playing the existing file; the missing file
  // added none.
  EXPECT_EQ(errors.texts().size(), 2u);
}

}  // namespace

// Local capture through the media process: the events each host request
// produces, the capture entry, frames to the host, and the enumerators.
#include <gtest/gtest.h>

#include "confvideo/media_fixture.h"

namespace confvideo_test {
namespace {

// Checks what a host sees when it asks the media process for local capture, remote windows, audio,
// pictures and recording. Small builders fill a descriptor, startCamera passes it to the process
// and waits for the worker, and the test then reads the host's events or samples and the fake
// stack's call log. The table cases each run on a fixture of their own and match events in order,
// while the later tests look at counts, queries and interfaces directly. Results produced by the
// worker are read after settle(), because before it they may not exist yet.
VideoDesc camera(std::uint64_t id, const char16_t* device = u"cam0") {
  VideoDesc d;
  // The mask names the fields that count, here the device, the size and the id. A field that is
  // filled without its bit would not be part of the request.
  d.mask = 0x20 | 0x8 | 0x100;
  d.deviceName = device;
  d.width = 640;
  d.height = 480;
  d.mediaId = id;
  return d;
}

VideoDesc file(std::uint64_t id, const char16_t* path) {
  VideoDesc d;
  d.mask = 0x1000000 | 0x2000000 | 0x100;
  d.fileMode = 1;
  d.filePath = path;
  d.mediaId = id;
  return d;
}

// Only 0x1000 goes to videoCommand; another bit fills fileCommand, so callers pass 0x1000 or
// 0x2000. command(2, 0x1000, 1) pauses camera 2, command(2, 0x2000, 2) stops file 2, and the value
// 3 closes the file.
VideoDesc command(std::uint64_t id, std::uint64_t bit, std::int32_t value) {
  VideoDesc d;
  d.mask = bit | 0x100;
  d.mediaId = id;
  (bit == 0x1000 ? d.videoCommand : d.fileCommand) = value;
  return d;
}

using Expected = std::vector<std::pair<std::string, std::string>>;

struct PathCase {
  const char* name;
  std::function<void(MediaProcess&)> act;
  // Must appear in this order among the events the action produced.
  Expected events;
};

// The empty TestBody makes the fixture a concrete class, so a table test can create one as a local
// object. GoogleTest does not manage such an object, so its start() and TearDown() are called by
// hand.
class EventPaths : public MediaProcess {
 public:
  void TestBody() override {}
};

class EventPathTable : public ::testing::TestWithParam<PathCase> {};

// Takes files and commands as well as cameras, since they all enter through StartVideoCapture. A
// refused descriptor fails the assertion and leaves this helper before settle().
void startCamera(MediaProcess& t, VideoDesc d) {
  ASSERT_EQ(t.process->StartVideoCapture(&d), 0);
  t.settle();
}

// The terminal has to exist before the settings name its devices. "speaker0" is known to the fake
// terminal, so the microphone alone decides whether the audio opens.
void openAudio(MediaProcess& t, const char16_t* microphone) {
  ASSERT_EQ(t.process->CreateAudioTerminal(0, 0), 0);
  AudioSettings s;
  s.mask = 0x4 | 0x8;
  s.inputDevice = microphone;
  s.outputDevice = u"speaker0";
  t.process->SetAudioSettings(&s);
  t.settle();
}

// Ids show up in two spellings: the short mmid="2", and two eight-digit halves with the upper one
// first, such as 00000000-00000002. The texts are compared exactly, so the spelling matters in
// each row.
const PathCase kPathCases[] = {
    {"CameraStarts", [](MediaProcess& t) { startCamera(t, camera(2)); },
     {{"/conf/mm/capture/video/start", "<mmid mmid=\"2\"/>"},
      {"/conf/mm/play/video/state", "<video mmid=\"2\">play</video>"}}},
    {"MissingCamera", [](MediaProcess& t) { startCamera(t, camera(2, u"missing")); },
     {{"/conf/mm/capture/video/stop", "<mmid>00000000-00000002</mmid>"}}},
    {"CameraPaused",
     [](MediaProcess& t) {
       startCamera(t, camera(2));
       startCamera(t, command(2, 0x1000, 1));
     },
     {{"/conf/mm/play/video/state", "<video mmid=\"2\">play</video>"},
      {"/conf/mm/play/video/state", "<video mmid=\"2\">pause</video>"}}},
    {"RefreshReportsAPausedCamera",
     [](MediaProcess& t) {
       startCamera(t, camera(2));
       startCamera(t, command(2, 0x1000, 1));
       // Changes only the bit rate of the paused camera. The refresh that follows must still bring
       // the stream back as paused.
       VideoDesc rate;
       rate.mask = 0x4 | 0x100;
       rate.bitRate = 300;
       rate.mediaId = 2;
       startCamera(t, rate);
       t.process->RefreshStreams();
       // startCamera settled before the refresh was asked for, so its events need a wait of their
       // own.
       t.settle();
     },
     {{"/conf/mm/play/video/state", "<video mmid=\"2\">pause</video>"},
      {"/conf/mm/capture/video/start", "<mmid mmid=\"2\"/>"},
      {"/conf/mm/play/video/state", "<video mmid=\"2\">play</video>"},
      {"/conf/mm/play/video/state", "<video mmid=\"00000000-00000002\">pause</video>"}}},
    {"FileWithSoundAndPicture", [](MediaProcess& t) { startCamera(t, file(2, u"av")); },
     {{"/conf/mm/file/type", "<filetype mmid=\"2\">audiovideo</filetype>"},
      {"/conf/mm/play/file/state", "<state mmid=\"2\">play</state>"},
      {"/conf/mm/capture/filelength", "<filelength mmid=\"2\">5000</filelength>"},
      {"/conf/mm/capture/video/start", "<mmid mmid=\"2\"/>"},
      {"/conf/mm/play/file/state", "<video mmid=\"2\">play</video>"}}},
    {"FileWithNothingPlayable", [](MediaProcess& t) { startCamera(t, file(2, u"none")); },
     {{"/conf/mm/file/type", "<filetype mmid=\"2\">nosupport</filetype>"},
      {"/conf/mm/play/file/state", "<state mmid=\"2\">close</state>"}}},
    {"FileStopped",
     [](MediaProcess& t) {
       // The fake stack reads "v" as a file with a picture and no sound, which gives the type
       // onlyvideo.
       startCamera(t, file(2, u"v"));
       startCamera(t, command(2, 0x2000, 2));
     },
     {{"/conf/mm/file/type", "<filetype mmid=\"2\">onlyvideo</filetype>"},
      {"/conf/mm/play/file/state", "<video mmid=\"2\">stop</video>"}}},
    {"CameraArrivesAndGoes",
     [](MediaProcess& t) {
       // The fake calls the process's sink on this thread, so both events are expected without a
       // settle().
       t.stack->deviceChanged(true, u"cam9");
       t.stack->deviceChanged(false, u"cam9");
     },
     {{"/conf/mm/device/video/arrived", "<device>cam9</device>"},
      {"/conf/mm/device/video/removed", "<device>cam9</device>"}}},
    {"PictureOfTheCamera",
     [](MediaProcess& t) {
       startCamera(t, camera(2));
       t.process->CapturePicture(2, 0);
       t.settle();
     },
     {{"/conf/mm/capture/picture", "<paramer>00000000-00000002</paramer>"}}},
    {"RemoteStreamOpens",
     [](MediaProcess& t) {
       // The id comes in two parts, lower half first: 5 and 1 become 00000001-00000005 in the
       // events.
       t.process->OpenVideoWindow(5, 1, 900);
       t.process->CapturePicture(5, 1);
       t.settle();
     },
     {{"/conf/mm/play/video/open", "<mmid>00000001-00000005</mmid>"},
      {"/conf/mm/capture/picture", "<paramer>00000001-00000005</paramer>"}}},
    {"AudioOpens", [](MediaProcess& t) { openAudio(t, u"mic1"); }, {{"/conf/mm/capture/audio/start", ""}}},
    {"AudioWithAnUnknownMicrophone", [](MediaProcess& t) { openAudio(t, u"nomic"); },
     {{"/conf/mm/capture/audio/stop", ""}}},
    {"RecordingWithoutAPath",
     [](MediaProcess& t) {
       t.process->StartRecord();
       t.settle();
     },
     {{"record.errer", ""}}},
    {"ShutdownClosesTheCamera",
     [](MediaProcess& t) {
       startCamera(t, camera(2));
       // Without a terminal there would be no audio to stop, and the last expected event would be
       // missing.
       ASSERT_EQ(t.process->CreateAudioTerminal(0, 0), 0);
       // TearDown() calls Uninitialize() a second time and expects 0, so this row also needs
       // shutdown to be repeatable.
       t.process->Uninitialize();
     },
     {{"/conf/mm/capture/video/stop", "<mmid>00000000-00000002</mmid>"},
      {"/conf/mm/play/video/state", "<mmid mmid=\"2\"/>"},
      {"/conf/mm/capture/audio/stop", ""}}},
};

TEST_P(EventPathTable, ProducesItsEventsInOrder) {
  EventPaths t;
  t.start();
  GetParam().act(t);
  // Index of the next expected event. One recorded event moves it by at most one step and
  // unrelated events are skipped, so the expected list must be a subsequence of what was recorded,
  // not equal to it.
  std::size_t next = 0;
  for (const Event& e : t.host.events()) {
    // The bounds check comes first, because events may go on arriving after the last expected one
    // has been matched.
    if (next < GetParam().events.size() && e.path == GetParam().events[next].first &&
        e.element == GetParam().events[next].second)
      ++next;
  }
  // Printed only when the match fails, to show the real order of events.
  std::string seen;
  for (const Event& e : t.host.events()) seen += e.path + " " + e.element + "\n";
  EXPECT_EQ(next, GetParam().events.size()) << seen;
  t.TearDown();
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Capture, EventPathTable, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaProcess, TheSameCommandTwiceChangesNothing) {
  start();
  startCamera(*this, camera(2));
  startCamera(*this, command(2, 0x1000, 1));
  // Both counts are taken after the first pause has been handled, so whatever is added later comes
  // from the repeated command.
  const std::size_t events = host.events().size();
  const std::size_t calls = log.calls().size();
  startCamera(*this, command(2, 0x1000, 1));
  EXPECT_EQ(host.events().size(), events);
  // settle() itself adds nothing to the stack's log.
  EXPECT_EQ(log.calls().size(), calls);
}

TEST_F(MediaProcess, AReKeyedCaptureEntrySpeaksForItsNewStream) {
  start();
  startCamera(*this, camera(1));
  startCamera(*this, camera(2));
  VideoDesc asked;
  asked.mask = 0x100;
  // With only the id bit set, the query tells which stream the capture entry now belongs to.
  process->GetVideoCaptureInfo(&asked);
  EXPECT_EQ(asked.mediaId, 2u);
  // One copy of the list, so that stop, restart and end() are iterators of the same vector.
  const auto events = host.events();
  // The old stream's stop, then the new stream's start.
  const auto stop = std::find_if(events.begin(), events.end(), [](const Event& e) {
    return e.path == "/conf/mm/capture/video/stop" && e.element == "<mmid>00000000-00000001</mmid>";
  });
  ASSERT_NE(stop, events.end());
  // Searching from the stop onwards skips the start event of stream 1, which came earlier.
  const auto restart = std::find_if(stop, events.end(), [](const Event& e) {
    return e.path == "/conf/mm/capture/video/start";
  });
  ASSERT_NE(restart, events.end());
  EXPECT_EQ(restart->element, "<mmid mmid=\"2\"/>");
}

TEST_F(MediaProcess, ADescriptorWiderThanTheChannelsIsRefusedWhole) {
  start();
  VideoDesc wide = camera(2);
  wide.width = 800;
  wide.height = 600;
  EXPECT_EQ(process->StartVideoCapture(&wide), 1);
  settle();
  // A new fake stack numbers its channels from 0, so "open 0" would be the first channel opened.
  EXPECT_EQ(count("open 0"), 0u);
  EXPECT_TRUE(host.events().empty());
  // 640 wide still goes through.
  startCamera(*this, camera(2));
  EXPECT_EQ(count("capture format 0 640x480@15"), 1u);
}

TEST_F(MediaProcess, EncodedFramesReachTheHostWithThePayloadCode) {
  start();
  // Channels take the sink the process had when they were made.
  process->SetEventSink(&host);
  // The id is wider than 32 bits, so a lost upper half would show up as 2 in the samples.
  startCamera(*this, camera(0x100000002));
  // emitFrame returns false when the channel has no sink, so this also proves that the process
  // registered one.
  ASSERT_TRUE(stack->emitFrame(0, 100, 2, 0x2801E001));
  ASSERT_TRUE(stack->emitFrame(0, 120, 3, 0x2801E001));
  const auto samples = host.samples();
  ASSERT_EQ(samples.size(), 2u);
  for (const MediaSampleCall& s : samples) {
    // Only the low byte differs from the stack's format, 0x01 becoming 0x63. The rest holds the
    // size: 0x280 is 640 and 0x1E0 is 480.
    EXPECT_EQ(s.format, 0x2801E063u);
    EXPECT_EQ(s.isVideo, 1);
    EXPECT_EQ(s.mediaId, 0x100000002u);
  }
  EXPECT_EQ(samples[1].length, 120);
}

TEST_F(MediaProcess, InfoQueryFillsWhatIsAskedFor) {
  start();
  startCamera(*this, camera(2));
  VideoDesc asked;
  asked.mask = 0x80000 | 0x10000 | 0x20000 | 0x4000 | 0x100000 | 0x400000 | 0x8;
  asked.inputMode = 2;
  process->GetVideoCaptureInfo(&asked);
  // Each number is width << 20 | height << 8: 640x480 gives 671088640 + 122880 = 671211520, and
  // 320x240 gives 335605760.
  EXPECT_EQ(asked.formatList, u"671211520;335605760;");
  EXPECT_EQ(asked.inputName, u"in0|in1|");
  EXPECT_EQ(asked.deviceProperty, 7);
  EXPECT_EQ(asked.currentInput, u"in0");
  EXPECT_EQ(asked.width, 640);
  ASSERT_NE(asked.dialog, nullptr);
  auto* dialog = static_cast<IDSVideoDialog*>(asked.dialog);
  // The fake camera has no dialogs of its own.
  EXPECT_EQ(dialog->ShowDialog1(), 1);
  EXPECT_EQ(dialog->OpenDialog13(), 0);
  EXPECT_EQ(dialog->Reserved5(), 0);
  dialog->Release();

  // With a name and without inputMode 2, the same two bits test one input instead of listing them
  // all.
  VideoDesc test;
  test.mask = 0x10000 | 0x20000;
  test.inputName = u"in1";
  process->GetVideoCaptureInfo(&test);
  EXPECT_EQ(test.inputMode, 1);
  // inputMode still holds 1 from the query before, so the 0 below must have been written by this
  // one.
  test.inputName = u"in7";
  process->GetVideoCaptureInfo(&test);
  EXPECT_EQ(test.inputMode, 0);
}

TEST_F(MediaProcess, EnumeratorsAndAudioInfo) {
  start();
  auto* video = queryAs<IDSVideoEnumer>(process->primaryPointer(), kIidDSVideoEnumer);
  auto* audio = queryAs<IAudioEnumer>(process->primaryPointer(), kIidAudioEnumer);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  std::uint32_t cameras = 0;
  video->GetCount(&cameras);
  EXPECT_EQ(cameras, 2u);
  std::u16string name;
  video->GetName(1, &name);
  EXPECT_EQ(name, u"cam1");

  // No terminal yet: nothing is written.
  std::int32_t count = -5;
  // The odd start value of -5 makes an untouched output visible.
  audio->DeviceCount(1, &count);
  EXPECT_EQ(count, -5);
  AudioInfo info;
  EXPECT_EQ(process->GetAudioInfo(&info), 0);
  EXPECT_EQ(info.value8, 0);

  ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
  audio->DeviceCount(1, &count);
  EXPECT_EQ(count, 2);
  std::int32_t index = -1, id = -1;
  // The second argument picks the direction, 0 for output. speaker1 has index 1, and the fake
  // gives outputs 200 + index, hence 201.
  audio->DeviceIndex(u"speaker1", 0, &index);
  audio->DeviceId(index, 0, &id);
  EXPECT_EQ(id, 201);
  audio->DeviceName(1, 1, &name);
  EXPECT_EQ(name, u"mic1");
  process->GetAudioInfo(&info);
  EXPECT_EQ(info.value8, 11);
  EXPECT_EQ(info.value16, 13);
  // The fake terminal answers 0x7, of which only the 4 is expected here.
  EXPECT_EQ(info.flag20, 4);
  video->Release();
  audio->Release();
}

TEST_F(MediaProcess, FileAudioBeginsAgainAfterTheFileCloses) {
  start();
  ASSERT_EQ(process->CreateAudioTerminal(0, 0), 0);
  startCamera(*this, file(2, u"av"));
  const std::uint8_t block[10] = {};
  stack->emitFileAudio(block, 10);
  stack->emitFileAudio(block, 10);
  // The first block opens the file audio and the second goes straight to the terminal, giving one
  // begin and two writes.
  EXPECT_EQ(count("file audio begin"), 1u);
  EXPECT_EQ(count("file audio 10"), 2u);
  startCamera(*this, command(2, 0x2000, 3));
  EXPECT_EQ(count("file audio end"), 1u);
  stack->emitFileAudio(block, 10);
  EXPECT_EQ(count("file audio begin"), 2u);

  // Recorder audio needs both of its arguments.
  EXPECT_EQ(agent->recorderAudio(nullptr, block), 1);
  EXPECT_EQ(count("rec audio input"), 0u);
  EXPECT_EQ(agent->recorderAudio(block, block), 1);
  EXPECT_EQ(count("rec audio input"), 1u);
}

}  // namespace
}  // namespace confvideo_test

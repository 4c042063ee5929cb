// The object model, the report object and the media utilities.
#include <gtest/gtest.h>

#include "confvideo/media_util.h"
#include "confvideo/object.h"
#include "confvideo/report.h"

namespace confvideo {
namespace {

// Counts its destructions and, like an object handing itself to a helper
// while it goes, takes and drops a reference from inside its destructor.
class Probe final : public CXObject, public IUnknownX {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override {
    ++*destroyed_;
    AddRef();
    Release();
  }
  CONFVIDEO_FORWARD_UNKNOWN

 protected:
  IUnknownX* primary() override { return this; }

 private:
  int* destroyed_;
};

TEST(ConfVideoObject, LastReleaseDestroysOnceEvenWhenTheDestructorTakesAReference) {
  int destroyed = 0;
  CBaseClassFactory<CRoportInfor> factory;
  factory.NonDelegatingAddRef();
  void* created = nullptr;
  // Any identifier and an outer object still give the primary pointer with count 1.
  ASSERT_EQ(factory.CreateInstance(reinterpret_cast<IUnknownX*>(&factory), kIidXReportSet, &created), kOk);
  auto* report = static_cast<IXReportPick*>(created);
  EXPECT_EQ(report->AddRef(), 2u);
  EXPECT_EQ(report->Release(), 1u);
  EXPECT_EQ(report->Release(), 0u);

  auto* probe = new Probe(&destroyed);
  EXPECT_EQ(probe->AddRef(), 1u);
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(probe->Release(), 1u);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ConfVideoUtil, FormatWordsAndCodecCodes) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t stackCode;
    std::uint32_t composed, forHost;
  };
  for (const Case& c : {Case{640, 480, 1, 0x2801E000, 0x2801E063}, Case{320, 240, 3, 0x1400F000, 0x1400F062},
                        Case{1280, 720, 4, 0x5002D000, 0x5002D060}, Case{176, 144, 49, 0x0B009000, 0x0B009065},
                        Case{352, 288, 50, 0x16012000, 0x16012066}, Case{640, 480, 7, 0x2801E000, 0x2801E063}}) {
    SCOPED_TRACE(c.width);
    const std::uint32_t word = composeFormat(c.width, c.height);
    EXPECT_EQ(word, c.composed);
    const std::uint32_t host = withCode(word, stackToPayload(c.stackCode));
    EXPECT_EQ(host, c.forHost);
    const FormatParts parts = decomposeFormat(host);
    EXPECT_EQ(parts.width, c.width & 0xFFF);
    EXPECT_EQ(parts.height, c.height);
    // Back to the stack: the codes 2, 5, 6, 7 all come back as 1.
    const std::uint8_t back = payloadToStack(parts.code);
    EXPECT_EQ(back, c.stackCode == 2 || (c.stackCode >= 5 && c.stackCode <= 7) ? 1 : c.stackCode);
  }
  // Unknown codes give 0 both ways; a tall height spills into the width bits.
  EXPECT_EQ(payloadToStack(100), 0);
  EXPECT_EQ(stackToPayload(8), 0);
  EXPECT_EQ(composeFormat(0, 4096), 0x00100000u);
}

TEST(ConfVideoUtil, MediaIdTextAndMaskTest) {
  EXPECT_EQ(mediaIdText(0x0000000100000002ull), "00000001-00000002");
  EXPECT_EQ(mediaIdText(0), "00000000-00000000");
  EXPECT_EQ(mediaIdText(~0ull), "ffffffff-ffffffff");
  EXPECT_TRUE(maskHas(0x30000, 0x30000));
  EXPECT_FALSE(maskHas(0x10000, 0x30000));
  EXPECT_TRUE(maskHas(0x2000000000ull | 1, 0x2000000000ull));
}

TEST(ConfVideoReport, PickAndSetByKey) {
  auto* report = new CRoportInfor();
  report->NonDelegatingAddRef();
  std::int32_t count = -1, value = -1;
  std::uint64_t key = 7;
  report->SetStreamValue(CRoportInfor::kSpecialKey, 42);
  report->SetStreamValue(0x200000001ull, 5);
  report->SetStreamValue(0x100000002ull, 6);
  EXPECT_EQ(report->StreamEntry(-1, &key, &value), 0);
  EXPECT_EQ(key, CRoportInfor::kSpecialKey);
  EXPECT_EQ(value, 42);
  // Entries come in key order; a negative index reads the first.
  EXPECT_EQ(report->StreamEntry(0, &key, &value), 0);
  EXPECT_EQ(key, 0x100000002ull);
  EXPECT_EQ(report->StreamEntry(-5, &key, &value), 0);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(report->StreamEntry(2, &key, &value), 1);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(value, 0);
  report->Count(&count, 1);
  EXPECT_EQ(count, 2);
  report->SetStreamValue(0, 0);
  report->Count(&count, 1);
  EXPECT_EQ(count, 0);
  // The special value survives emptying; the second map is separate.
  EXPECT_EQ(report->StreamEntry(-1, &key, &value), 0);
  EXPECT_EQ(value, 42);
  report->SetSecondStreamValue(9, 3);
  report->Count(&count, 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(report->SecondStreamEntry(1, &key, &value), 1);
  report->SetValue(-3);
  report->GetValue(&value);
  EXPECT_EQ(value, -3);
  void* set = nullptr;
  ASSERT_EQ(report->QueryInterface(kIidXReportSet, &set), kOk);
  EXPECT_EQ(static_cast<IXReportSet*>(set)->Release(), 1u);
  report->NonDelegatingRelease();
}

TEST(ConfVideoReport, MessageTable) {
  const std::vector<std::string> names = {kReportAudioVolume, kReportMicVolume, kReportVideoInfor,
                                          kReportSystemVolumeSeting, kReportMicVolumeSeting,
                                          kReportFilePlayPosition};
  const std::vector<std::string> expected = {"ZmREPORT_AUDIO_VOLUME", "ZmREPORT_MIC_VOLUME",
                                             "ZmREPORT_VIDEO_INFOR", "ZmREPORT_SYSTEM_VOLUME_SETING",
                                             "ZmREPORT_MIC_VOLUME_SETING", "ZmREPORT_FILE_PLAY_POSITION"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace confvideo

// The key exchange and an enciphered round trip with the simulated server,
// driven through the kit with the client's crypto module.
#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "net/kit_fixture.h"
#include "proto/schemas.h"

namespace testsupport {
namespace {

class KeyExchangeTest : public KitFixture {
 protected:
  // Encodes the key exchange (task 1) and an enciphered request (task 2);
  // decodes their answers with the crypto module.
  struct CipherTransport : RecordingTransport {
    module::CryptMoudle_Impl crypto{crypto::deploymentKeys().gcmIv, crypto::deploymentKeys().gcmAad};
    std::string plainAnswer;
    std::atomic<bool> keyAgreed{false};

    bool encodeRequest(uint32_t taskid, void*, kit::AutoBuffer& body, kit::AutoBuffer&, int&, int) override {
      std::string wire;
      if (taskid == 1) {
        login::SecretReq req;
        std::string pub;
        if (!crypto.GetPubkey(pub)) return false;
        req.set_pubkey(pub);
        req.set_name("tester");
        wire = req.SerializeAsString();
      } else if (!crypto.Encrypt("hello over the long link", wire)) {
        return false;
      }
      body.write(wire.data(), wire.size());
      return true;
    }
    int decodeResponse(uint32_t taskid, void*, const kit::AutoBuffer& body, const kit::AutoBuffer& ext, int& err,
                       int channel) override {
      if (taskid == 1) {
        login::SecretRsp rsp;
        if (rsp.ParseFromArray(body.ptr(), static_cast<int>(body.length())) && crypto.ComputeKey(rsp.pubkey()))
          keyAgreed = true;
      } else {
        std::string plain;
        if (crypto.Decrypt(std::string(body.view()), plain)) plainAnswer = plain;
      }
      return RecordingTransport::decodeResponse(taskid, nullptr, body, ext, err, channel);
    }
  };

  void SetUp() override {
    callbacks = &cipher;  // the kit takes its callbacks only before it starts
    KitFixture::SetUp();
  }
  CipherTransport cipher;
};

TEST_F(KeyExchangeTest, AgreedKeyEnciphersBothWays) {
  sim->ok("answer 2100 echo");
  kit->makesureLongLinkConnected();
  kit->startTask(task(1, 2000));
  ASSERT_TRUE(cipher.waitFor([&] { return cipher.ends.size() == 1; }));
  ASSERT_TRUE(cipher.keyAgreed);
  kit->startTask(task(2, 2100));
  ASSERT_TRUE(cipher.waitFor([&] { return cipher.ends.size() == 2; }));
  EXPECT_EQ(cipher.plainAnswer, "hello over the long link");
  const auto frames = sim->frames(2100);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].how, "ok");  // the server deciphered it
  EXPECT_EQ(frames[0].length, 24u + 16u);
  EXPECT_EQ(frames[0].bodyHex, "68656c6c6f206f76657220746865206c6f6e67206c696e6b");
  EXPECT_EQ(sim->frames(2000)[0].how, "plain");
}

}  // namespace
}  // namespace testsupport

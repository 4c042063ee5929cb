// What the message server's session list and the OA server's notice list
// make in the recent-session list: the first byte picks the reader (a push
// synchronisation's session list, merged whole or in part, or a list of OA
// notice items), the rest is the body. The module is the real one on a real
// database in a throw-away data root.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/main_context.h"
#include "db/database.h"
#include "sessions/session_module.h"
#include "support/fuzz_env.h"

namespace {

constexpr uint32_t kMe = 1001;

// The list and its tables grow with every input: a fresh database now and
// then keeps a long run within its memory bound.
constexpr int kInputsPerDatabase = 2000;

struct World {
  World() { module::getMainContext()->setUid(kMe); }
  SessionModule_Impl& next() {
    if (runs++ % kInputsPerDatabase == 0) {
      sessions.reset();
      db::TSqlite::getInstance().close();
      const std::string path = testsupport::useFuzzDataRoot() + "data.db";
      for (const char* tail : {"", "-wal", "-shm"}) std::remove((path + tail).c_str());
      FUZZ_CHECK(db::openDatabase(path));
      sessions = std::make_unique<SessionModule_Impl>();
      FUZZ_CHECK(sessions->init());
    }
    return *sessions;
  }
  std::unique_ptr<SessionModule_Impl> sessions;
  int runs = 0;
};

// The pages' view of the list, which every merge ends in.
void render(SessionModule_Impl& sessions) {
  const Json::Value all = sessions.toJson();
  FUZZ_CHECK(all.isObject());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 1) return 0;
  SessionModule_Impl& sessions = world.next();
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    TJson items;
    if (!items.parse(body)) return 0;
    if (items.value.isObject()) (void)smsEntityFromJson(items);
    sessions.pushSmsList(items);
  } else {
    syn::PushRsp answer;
    if (!answer.ParseFromString(body)) return 0;
    SessionVector pushed;
    pushed.loadFromPush(answer.session_list());
    FUZZ_CHECK(pushed.size() <= static_cast<size_t>(answer.session_list_size()));
    (void)pushed.toJsonString();
    sessions.mergeSessions(pushed, (data[0] & 2) != 0);
  }
  render(sessions);
  return 0;
}

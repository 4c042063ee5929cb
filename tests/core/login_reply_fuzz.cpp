// The OA server's sign-in reply, as the login page reads it: the reply's
// kind, an update offer's package ("is_update", "file_path") and the login
// data the session keeps, then what pages and transfers read of that data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/login_reply.h"
#include "core/main_context.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LoginReply reply = readLoginReply(std::string(reinterpret_cast<const char*>(data), size));
  switch (reply.kind) {
    case LoginReply::Kind::Update: {
      const UpdatePackage package = updatePackageOf(reply.data);
      // The name is what the download is saved as: one plain name, never a way out of its folder.
      FUZZ_CHECK(package.path.empty() == package.fileName.empty());
      FUZZ_CHECK(package.path.empty() || package.path.front() == '/');
      FUZZ_CHECK(package.fileName.find('/') == std::string::npos);
      FUZZ_CHECK(package.fileName != ".." && package.fileName != ".");
      break;
    }
    case LoginReply::Kind::ModifyPassword:
    case LoginReply::Kind::SignedIn: {
      FUZZ_CHECK(reply.data.value.isObject());
      module::MainContext* ctx = module::getMainContext();
      ctx->parseLoginData(reply.data);
      TJson page;
      ctx->getPageLoginInfo(page);
      (void)ctx->getLoginRecord();
      (void)ctx->getUploadLimitText();
      (void)ctx->isFileTooBig(uint64_t{1} << 40);
      (void)ctx->getServerTime();
      (void)ctx->getKeepOnlineInterval();
      (void)ctx->isUtf8Charset();
      break;
    }
    default:
      break;
  }
  return 0;
}

// Writes the settings of a demo installation: one server entry for the
// simulated OA and message servers on this computer, selected.
//
//   quorvel-demo-setup OA_URL IM_PORT
//
// The data root is QUORVEL_DATA_ROOT (or the user's); exit 1 when it cannot
// be written, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/paths.h"
#include "lang/language_table.h"
#include "settings/records.h"
#include "settings/url.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel-demo-setup OA_URL IM_PORT\n");
    return 2;
  }
  if (UserDataPaths::getRootDir().empty()) {
    std::fprintf(stderr, "no data root: %s\n", UserDataPaths::rootError().c_str());
    return 1;
  }
  // A new settings file takes its default texts from the language the client will show.
  OaConfig probe;
  probe.load();
  (void)LanguageTable::instance().load(util::getExeDir() + languageFileFor(probe.getLocale()));
  OaConfig config;
  config.load();
  UrlInfo server;
  server.id = 1;
  server.name = "Simulator";
  server.oaAddr = argv[1];
  server.imIp = util::getUrlHost(server.oaAddr);
  server.imPort = std::atoi(argv[2]);
  config.urls = {server};
  config.urlId = 1;
  config.isDemoUrlVisible = false;
  config.save();
  OaConfig check;
  check.load();
  if (check.getOaAddress() != server.oaAddr) {
    std::fprintf(stderr, "the settings file could not be written\n");
    return 1;
  }
  return 0;
}

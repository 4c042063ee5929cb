#pragma once
// Old history files for the tests, made the way the old product laid them
// out: the checked-in fixtures (built from SQL by sqlite3) and generated files
// of any size.
#include <cstdint>
#include <string>
#include <vector>

#include "msg/message_entity.h"
#include "util/json.h"

namespace oldtest {

// The built fixture of that name ("history_2016", "history_2017").
std::string fixturePath(const std::string& name);

// A 20170428 file at `path` with one table HIST<peer> of `rows` rows, the
// message ids from `firstId` up, one second apart from `firstTime`.
void writeHistoryFile(const std::string& path, std::uint32_t peer, int rows, std::uint64_t firstId,
                      std::uint32_t firstTime);

// A record as the golden file holds it.
Json::Value recordJson(const MessageEntity& m);

// Old times are local times of UTC+8 in the fixtures.
void useChinaTime();

// Signs in user 1024 for the running test (a folder of its own, an open
// database with its message table) and points the search for old files at a
// new folder, which it returns.
std::string prepareUserAndOldFolder();
// Ends what prepareUserAndOldFolder began.
void endUser();
// The number of rows of the user's message table that match the condition.
std::int64_t countMessages(const std::string& where = "1");

}  // namespace oldtest

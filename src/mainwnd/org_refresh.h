#pragma once
// The end of the organisation's background download, as the signed-in
// session takes it: the main page hears the whole user map and the new tree
// ("updateDeptTree", the same text "getDeptTree" answers), then the new tree
// goes into the cache with its time stamp and its changed avatars are fetched.
#include <string>

#include "browser/page_window.h"

namespace mainwnd {

// Any thread (the download's worker). `mainPage` may outlive its window.
void orgDownloaded(const JsInvoker& mainPage);

// Every user, department and group by session key, with names and avatars:
// the text of a full "updateUserMap". Any thread.
[[nodiscard]] std::string userMapJson();

}  // namespace mainwnd

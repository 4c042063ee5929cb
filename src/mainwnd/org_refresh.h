#pragma once
// The end of the organisation's background download, as the signed-in
// session takes it: the main page hears the whole user map and the new tree
// ("updateDeptTree", the same text "getDeptTree" answers), then the new tree
// goes into the cache with its time stamp and its changed avatars are fetched.
#include <string>
#include <vector>

#include "browser/page_window.h"
#include "util/json.h"

namespace mainwnd {

// Any thread (the download's worker). `mainPage` may outlive its window.
void orgDownloaded(const JsInvoker& mainPage);

// Every user, department and group by session key, with names and avatars,
// as members of a styled object whose line is indented `depth` - 1 levels:
// written from the records, as the map is megabytes for a large organisation.
// Any thread.
void userMapMembers(std::vector<util::StyledMember>& members, size_t depth);

// The same map as the text of a full "updateUserMap".
[[nodiscard]] std::string userMapJson();

}  // namespace mainwnd

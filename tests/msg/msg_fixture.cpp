/*
 * Signs a test user in by setting the main context's uid.
 */
#include "msg_fixture.h"

#include "core/main_context.h"

namespace msgtest {

void MessageModelTest::signIn(std::uint32_t userId) { module::getMainContext()->setUid(userId); }

}  // namespace msgtest

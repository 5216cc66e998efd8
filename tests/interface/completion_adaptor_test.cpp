/*
 * Checks how a C callback and its context are wrapped into a CompletionHandler that takes a wide
 * path and a success flag. Handlers are called directly, and Record notes what reaches the
 * callback in the shared list calls, which each test that uses it clears first.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "interface/completion_adaptor.h"

namespace hx {
namespace {

struct Call {
    void* context;
    bool hadPath;
    std::string path;
};
std::vector<Call> calls;

// A null path is kept as hadPath false with an empty string, because building a std::string from a
// null pointer is undefined.
void Record(void* context, const char* path) { calls.push_back({context, path != nullptr, path ? path : ""}); }

TEST(CompletionAdaptor, PassesContextAndNarrowedPath) {
    calls.clear();
    int marker = 0;
    CompletionHandler handler = MakeCompletionHandler(Record, &marker);
    CompletionHandler copy = handler;  // copies carry the same callback and context
    copy(L"/tmp/done.gif", true);
    handler(L"/tmp/failed.gif", false);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].context, &marker);
    EXPECT_TRUE(calls[0].hadPath);
    EXPECT_EQ(calls[0].path, "/tmp/done.gif");
    EXPECT_EQ(calls[1].context, &marker);
    // The handler was given a path, but with the flag false the callback must receive null
    // instead.
    EXPECT_FALSE(calls[1].hadPath);
}

TEST(CompletionAdaptor, NullContextComesBackNull) {
    calls.clear();
    MakeCompletionHandler(Record, nullptr)(L"x", true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].context, nullptr);
}

TEST(CompletionAdaptor, NullCallbackIsNeverCalled) {
    CompletionHandler handler = MakeCompletionHandler(nullptr, nullptr);
    handler(L"x", true);
    handler(L"x", false);
    SUCCEED();
}

// A C++ host's exception, thrown through the C callback, goes no further
// than the adaptor, whatever the recording's end.
TEST(CompletionAdaptor, AnExceptionFromTheCallbackStopsThere) {
    CompletionHandler handler =
        MakeCompletionHandler([](void*, const char*) { throw std::runtime_error("the host's own"); }, nullptr);
    EXPECT_NO_THROW(handler(L"/tmp/done.gif", true));
    EXPECT_NO_THROW(handler(L"/tmp/failed.gif", false));
}

}  // namespace
}  // namespace hx

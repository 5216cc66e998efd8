// The library reads HALVIX_LOG once, at its first report: these tests read
// its failure lines, so it is set before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LogErrors : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("HALVIX_LOG", "error", 1); }
};

const ::testing::Environment* const kLogErrors = ::testing::AddGlobalTestEnvironment(new LogErrors);

}  // namespace

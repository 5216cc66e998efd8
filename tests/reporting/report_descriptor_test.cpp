// The report file a host hands the library (HALVIX_LOG_FD=FD:DEVICE:INODE):
// a failure's line goes there whatever HALVIX_LOG says, and only there
// unless HALVIX_LOG asks for standard error too; a value that does not name
// that very regular file writes nowhere, whatever descriptor it points at.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"

namespace hx::test {
namespace {

struct DescriptorCase {
    const char* name;
    const char* log;        // HALVIX_LOG, or null for unset
    const char* open;       // shell redirection of descriptor 7 for the host
    const char* value;      // HALVIX_LOG_FD, a shell word ($named: report.txt's)
    bool toReport;          // the line is in report.txt
    bool toStderr;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class ReportDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptor, TheLineGoesToTheNamedFileOnly) {
    const DescriptorCase& c = GetParam();
    ScratchDir dir;
    std::string command = "cd '" + dir.path() + "' && : > report.txt && : > other.txt && "
                          "named=7:$(stat -c %d:%i report.txt) && ";
    command += c.log ? std::string("HALVIX_LOG=") + c.log + " " : std::string("env -u HALVIX_LOG ");
    command += std::string("HALVIX_LOG_FD=\"") + c.value + "\" '" HALVIX_REPORTING_HOST
               "' mp4 missing/a.mp4 64 48 30 3 2>stderr.txt " + c.open;
    std::string result;
    RunCommand(command, &result);
    EXPECT_EQ(result, "null\n");
    const std::string line = "halvix: 'missing/a.mp4': the file could not be created: No such file or directory";
    const std::vector<std::string> reported = Lines(ReadFile(dir.File("report.txt")));
    const std::vector<std::string> printed = Lines(ReadFile(dir.File("stderr.txt")));
    EXPECT_EQ(reported, c.toReport ? std::vector<std::string>{line} : std::vector<std::string>{});
    EXPECT_EQ(printed, c.toStderr ? std::vector<std::string>{line} : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir.File("other.txt")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportDescriptor,
    ::testing::Values(
        DescriptorCase{"TheNamedFileAlone", nullptr, "7>>report.txt", "$named", true, false},
        DescriptorCase{"TheNamedFileAndStandardError", "error", "7>>report.txt", "$named", true, true},
        // A number inherited where it stands for another file.
        DescriptorCase{"AnotherFileUnderTheNumber", nullptr, "7>>other.txt", "$named", false, false},
        DescriptorCase{"AnotherFileUnderTheNumberLogged", "error", "7>>other.txt", "$named", false, true},
        DescriptorCase{"ANumberNotOpen", nullptr, "", "$named", false, false},
        DescriptorCase{"StandardErrorNamedAsIt", nullptr, "", "2:$(stat -L -c %d:%i /dev/stderr)", false, false},
        DescriptorCase{"ANumberAlone", nullptr, "7>>report.txt", "7", false, false},
        DescriptorCase{"SomethingAfter", nullptr, "7>>report.txt", "$named:", false, false},
        DescriptorCase{"SpaceBefore", nullptr, "7>>report.txt", " $named", false, false},
        DescriptorCase{"ASign", nullptr, "7>>report.txt", "+$named", false, false},
        DescriptorCase{"NegativeNumber", nullptr, "7>>report.txt", "-1:0:0", false, false},
        DescriptorCase{"NumberBeyondAnInt", nullptr, "7>>report.txt", "4294967303:0:0", false, false},
        DescriptorCase{"NumberBeyond64Bits", nullptr, "7>>report.txt", "99999999999999999999999:1:1",
                       false, false},
        DescriptorCase{"Empty", nullptr, "7>>report.txt", "", false, false}));

// A pipe named by its own device and inode is still not written: a reader
// that stops reading would block the library or raise SIGPIPE in the host.
TEST(ReportDescriptorPipe, IsNeverWritten) {
    ScratchDir dir;
    const std::string command =
        "cd '" + dir.path() + "' && { env -u HALVIX_LOG HALVIX_LOG_FD=\"7:$(stat -L -c %d:%i /dev/fd/7)\" '"
        HALVIX_REPORTING_HOST "' mp4 missing/a.mp4 64 48 30 3 2>stderr.txt >result.txt; } 7>&1 | cat > piped.txt";
    RunCommand(command);
    EXPECT_EQ(ReadFile(dir.File("result.txt")), "null\n");
    EXPECT_EQ(ReadFile(dir.File("piped.txt")), "");
    EXPECT_EQ(ReadFile(dir.File("stderr.txt")), "");
}

}  // namespace
}  // namespace hx::test

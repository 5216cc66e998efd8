// A host whose umask takes owner-write away (0222, 0277) gets its file with
// the mode that umask gives, complete: the library opens it once and writes
// it to the end through that descriptor. Permissions do not stop root, so
// as root the host runs as nobody.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "robustness_support.h"
#include "test_files.h"

namespace hx::robust {
namespace {

TEST(Umask, WithoutOwnerWriteEveryKindRecords) {
    std::string as;
    if (::geteuid() == 0) {
        if (test::RunCommand("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    test::ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    for (const mode_t umask : {mode_t{0222}, mode_t{0277}}) {
        for (const Kind kind : {Kind::Mp4, Kind::Hevc, Kind::Gif}) {
            const std::string kind_arg = kind == Kind::Gif ? "gif" : kind == Kind::Hevc ? "hevc" : "mp4";
            const std::string name = kind_arg + "-" + std::to_string(umask) + Extension(kind);
            SCOPED_TRACE(name);
            char mask[8];
            std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(umask));
            std::string result;
            test::RunCommand("cd '" + dir.path() + "' && umask " + mask + " && " + as + "'" HALVIX_REPORTING_HOST
                             "' " + kind_arg + " " + name + " 64 48 25 5",
                             &result);
            EXPECT_EQ(result, "path\n");
            struct stat st {};
            ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask);
            EXPECT_EQ(WhyIncomplete(kind, dir.File(name), 5, false), "");
        }
    }
}

}  // namespace
}  // namespace hx::robust

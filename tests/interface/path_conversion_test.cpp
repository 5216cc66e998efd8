#include "interface/path_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace hx {
namespace {

// Runs a test body in a given C locale and restores the previous one.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_;
};

std::wstring Widen(const char* path) {
    wchar_t wide[kPathCapacity];
    WidenPath(path, wide);
    return wide;
}

std::string Narrow(const wchar_t* path) {
    char narrow[kPathCapacity];
    NarrowPath(path, narrow);
    return narrow;
}

struct WidenCase {
    const char* locale;
    std::string narrow;
    std::wstring wide;
};

TEST(PathConversion, WidensInDefaultAndUtf8Locales) {
    const std::string longAscii(1500, 'a');
    const WidenCase cases[] = {
        {"C", "/tmp/out.gif", L"/tmp/out.gif"},
        {"C", longAscii, std::wstring(1023, L'a')},
        // The default locale reads file names as UTF-8.
        {"C", "/tmp/\xc3\xa9t\xc3\xa9/\xe2\x82\xac.gif", L"/tmp/\u00e9t\u00e9/\u20ac.gif"},
        {"C", "bad\xff", L""},
        {"C", "overlong\xc0\xaf", L""},
        {"C", "surrogate\xed\xa0\x80", L""},
        {"C", "cut\xe2\x82", L""},
        {"C.UTF-8", "/tmp/\xc3\xa9t\xc3\xa9.gif", L"/tmp/\u00e9t\u00e9.gif"},
        {"C.UTF-8", "bad\xff", L""},
    };
    for (const WidenCase& c : cases) {
        LocaleScope scope(c.locale);
        ASSERT_TRUE(scope.ok()) << c.locale;
        EXPECT_EQ(Widen(c.narrow.c_str()), c.wide) << c.locale << " " << c.narrow.substr(0, 40);
    }
}

TEST(PathConversion, PosixPathsAlwaysFollowTheLocale) {
    // Valid UTF-8 is read apart from the locale only on Windows; here the
    // locale reads every path, and the callback narrows back by it.
    wchar_t wide[kPathCapacity];
    for (const char* locale : {"C", "C.UTF-8"}) {
        LocaleScope scope(locale);
        EXPECT_EQ(WidenPath("/tmp/\xc3\xa9t\xc3\xa9.gif", wide), PathEncoding::kLocale) << locale;
        EXPECT_EQ(WidenPath("bad\xff", wide), PathEncoding::kLocale) << locale;
    }
    EXPECT_EQ(WidenPath(nullptr, wide), PathEncoding::kLocale);
}

TEST(PathConversion, NullPathWidensToEmpty) { EXPECT_EQ(Widen(nullptr), L""); }

TEST(PathConversion, NarrowsWholeCharactersOnly) {
    LocaleScope scope("C");
    const std::wstring longAscii(1100, L'b');
    EXPECT_EQ(Narrow(longAscii.c_str()), std::string(1023, 'b'));
    // 512 two-byte characters take 1024 bytes: the last one does not fit.
    const std::wstring accents(512, L'\u00e9');
    std::string expected;
    for (int i = 0; i < 511; ++i) expected += "\xc3\xa9";
    EXPECT_EQ(Narrow(accents.c_str()), expected);
    // One ASCII byte first: 1 + 511 * 2 = 1023 bytes fit exactly.
    const std::wstring shifted = L"x" + std::wstring(600, L'\u00e9');
    EXPECT_EQ(Narrow(shifted.c_str()), "x" + expected);
}

TEST(PathConversion, UnrepresentablePathNarrowsToEmpty) {
    LocaleScope scope("C");
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(Narrow(surrogate), "");
    EXPECT_EQ(Narrow(nullptr), "");
}

TEST(PathConversion, RoundTripsNonAsciiPaths) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        LocaleScope scope(locale);
        const char* path = "/tmp/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xa5 clip.gif";
        const std::wstring wide = Widen(path);
        EXPECT_EQ(Narrow(wide.c_str()), path) << locale;
    }
}

}  // namespace
}  // namespace hx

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
        {"C.UTF-8", "/tmp/\xc3\xa9t\xc3\xa9.gif", L"/tmp/\u00e9t\u00e9.gif"},
    };
    for (const WidenCase& c : cases) {
        LocaleScope scope(c.locale);
        ASSERT_TRUE(scope.ok()) << c.locale;
        EXPECT_EQ(Widen(c.narrow.c_str()), c.wide) << c.locale << " " << c.narrow.substr(0, 40);
    }
}

// Names here are bytes: what is not text in the locale is carried byte by
// byte as U+DC80..U+DCFF, in the default locale (our UTF-8 reading) and in
// a UTF-8 locale (the C library's).
TEST(PathConversion, BytesThatAreNotTextAreCarried) {
    const std::wstring longCarried(1023, static_cast<wchar_t>(0xDCFF));
    for (const char* locale : {"C", "C.UTF-8"}) {
        const WidenCase cases[] = {
            {locale, "bad\xff", L"bad\xdcff"},
            {locale, "caf\xe9.gif", L"caf\xdce9.gif"},                            // Latin-1
            {locale, "lone\x80", L"lone\xdc80"},                                  // continuation byte
            {locale, "over\xc0\xaf", L"over\xdcc0\xdcaf"},                       // overlong "/"
            {locale, "surrogate\xed\xa0\x80", L"surrogate\xdced\xdca0\xdc80"},  // a surrogate's bytes
            {locale, "cut\xe2\x82", L"cut\xdce2\xdc82"},                         // cut short at the end
            {locale, "cut\xe2\x82x", L"cut\xdce2\xdc82x"},                       // cut short mid-name
            {locale, "\xc3\xa9\xe9", L"\u00e9\xdce9"},                           // text and bytes side by side
            {locale, std::string(1500, '\xff'), longCarried},                    // 1023 wide characters
        };
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok()) << locale;
        for (const WidenCase& c : cases) {
            const std::wstring wide = Widen(c.narrow.c_str());
            EXPECT_EQ(wide, c.wide) << locale << " " << c.narrow.substr(0, 40);
            EXPECT_EQ(Narrow(wide.c_str()), c.narrow.substr(0, 1023)) << locale << " " << c.narrow.substr(0, 40);
        }
    }
}

TEST(PathConversion, CarriedBytesCountOneByteEachAtTheLimit) {
    LocaleScope scope("C");
    // 1022 carried bytes and a two-byte character: 1024 bytes, the last
    // character does not fit; one carried byte less and it does.
    std::wstring wide(1022, static_cast<wchar_t>(0xDC80));
    EXPECT_EQ(Narrow((wide + L"\u00e9").c_str()), std::string(1022, '\x80'));
    wide.pop_back();
    EXPECT_EQ(Narrow((wide + L"\u00e9").c_str()), std::string(1021, '\x80') + "\xc3\xa9");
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
    // Surrogates other than the carried bytes' are no character and no byte.
    for (const char* locale : {"C", "C.UTF-8"}) {
        LocaleScope scope(locale);
        for (wchar_t unit : {0xD800, 0xDC7F, 0xDD00, 0xDFFF}) {
            const wchar_t surrogate[] = {L'a', unit, L'\0'};
            EXPECT_EQ(Narrow(surrogate), "") << locale << " " << std::hex << static_cast<unsigned>(unit);
        }
        EXPECT_EQ(Narrow(nullptr), "");
    }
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

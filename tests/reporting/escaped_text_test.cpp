/*
 * Checks EscapeText both ways: a table pins the exact escaped form of each text, and a small
 * decoder written here must turn that form back into the original bytes. The later tests cover
 * output that runs out of room, null text and the size EscapedCapacity gives. They call EscapeText
 * through a helper that also checks its terminator and returned length, except where a null text
 * or zero capacity needs a direct call.
 */
#include "reporting/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace hx {
namespace {

// The '#' filling exposes a missing NUL or a wrong length: c_str() runs to the first NUL, which
// must lie exactly at the returned length.
std::string Escaped(const std::string& text, size_t capacity = 4096) {
    std::string out(capacity, '#');
    const size_t length = EscapeText(text.c_str(), &out[0], capacity);
    EXPECT_EQ(out.c_str(), out.substr(0, length)) << "the length returned is the text's";
    return out.substr(0, length);
}

// Reads an escaped text back by the rules a reader of the reports would
// apply, so the table below also shows the escaping is unambiguous.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // Three here and one from the loop step over the four characters of \x0a.
            i += 3;
        } else if (text[i + 1] == 'u') {
            const unsigned cp = static_cast<unsigned>(std::stoi(text.substr(i + 2, 4), nullptr, 16));
            if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
            } else {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += 5;
        } else {
            // Only the backslash is consumed; the next character gets its own turn, so \U in a
            // Windows path survives.
            out += '\\';
        }
    }
    return out;
}

struct EscapeCase {
    const char* what;
    std::string text;
    std::string shown;
};

TEST(EscapedText, ShowsPrintableTextAndEscapesTheRest) {
    const EscapeCase cases[] = {
        {"plain", "captures/run1.mp4", "captures/run1.mp4"},
        {"UTF-8 text", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5"},
        {"newline", "a\nhalvix: 'b': forged", "a\\x0ahalvix: 'b': forged"},
        {"CR, tab and BEL", "cr\rtab\tbel\a", "cr\\x0dtab\\x09bel\\x07"},
        {"ESC [31m", "\x1b[31mred", "\\x1b[31mred"},
        {"OSC title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"DEL", "del\x7f", "del\\x7f"},
        {"C1 NEL and CSI as UTF-8", "nel\xc2\x85 csi\xc2\x9b", "nel\\u0085 csi\\u009b"},
        {"right-to-left override", "rlo\xe2\x80\xaegpj.exe", "rlo\\u202egpj.exe"},
        {"bidirectional marks and isolates",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
         "\\u061c\\u200e\\u200f\\u202a\\u2066\\u2069"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
        {"Latin-1", "caf\xe9", "caf\\xe9"},
        {"lone continuation byte", "lone\x80", "lone\\x80"},
        {"overlong", "over\xc0\xaf", "over\\xc0\\xaf"},
        {"a surrogate's bytes", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut short mid-text and at the end", "\xe2\x82x\xe2\x82", "\\xe2\\x82x\\xe2\\x82"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // A backslash is doubled only where it would read as an escape's
        // start, so Windows paths keep their separators.
        {"Windows path", "C:\\Users\\me\\clip.mp4", "C:\\Users\\me\\clip.mp4"},
        {"backslash before x and u", "\\x41\\u0041", "\\\\x41\\\\u0041"},
        {"two backslashes", "a\\\\b", "a\\\\\\b"},
        {"backslash before an escape", "\\\n", "\\\\\\x0a"},
        {"trailing backslash", "end\\", "end\\"},
    };
    for (const EscapeCase& c : cases) {
        const std::string shown = Escaped(c.text);
        EXPECT_EQ(shown, c.shown) << c.what;
        // Reading back catches an ambiguous form even where the expected text in the table shares
        // the mistake.
        EXPECT_EQ(Unescaped(shown), c.text) << c.what;
    }
}

TEST(EscapedText, CutsBeforeAnEscapeThatDoesNotFit) {
    EXPECT_EQ(Escaped("ab\ncd", 5), "ab");     // "\x0a" needs 4 more, and the NUL
    EXPECT_EQ(Escaped("ab\ncd", 7), "ab\\x0a");
    // The second character would need five bytes with the NUL; the spare byte stays unused rather
    // than holding half of it.
    EXPECT_EQ(Escaped("\xc3\xa9\xc3\xa9", 4), "\xc3\xa9");  // whole characters
    // Doubling the backslash would need four bytes with the NUL. A single one fits, and at the end
    // it still reads as itself.
    EXPECT_EQ(Escaped("a\\x", 3), "a\\");
    EXPECT_EQ(Escaped("anything", 1), "");
    // With zero capacity not even the NUL may be written.
    char untouched = '#';
    EXPECT_EQ(EscapeText("x", &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(Escaped(std::string()), "");
}

TEST(EscapedText, NullTextIsEmpty) {
    // Starts non-empty, so the empty result proves a NUL was stored.
    char out[4] = "##";
    EXPECT_EQ(EscapeText(nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

// The longest path, every byte escaped, fits the room the reports give it.
TEST(EscapedText, EveryByteEscapedFitsTheRoomGiven) {
    const std::string worst[] = {std::string(1023, '\xff'), std::string(1023, '\n'), std::string(1023, '\\'),
                                 "\\" + std::string(1022, '\x01')};
    for (const std::string& text : worst) {
        // A cut is silent, so the round trip reveals it: 1023 bytes of \xff need 4092 characters
        // and the NUL.
        const std::string shown = Escaped(text, EscapedCapacity(text.size()));
        EXPECT_EQ(Unescaped(shown), text) << shown.substr(0, 12);
    }
}

}  // namespace
}  // namespace hx

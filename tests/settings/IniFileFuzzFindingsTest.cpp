// Inputs fuzz/fuzz_ini found wrong in the settings engine, kept so that they stay right.
#include <gtest/gtest.h>

#include <string>

#include "settings/IniFile.h"

namespace splicor {
namespace {

TEST(IniFileFuzzFindings, WritingAKeyLeavesOtherValuesAlone) {
    // A file whose last line ends in a CR without an LF: adding a line behind it must not
    // change what that line's value reads.
    struct Case {
        std::string text;
        const char* section;
        const char* key;
        const char* otherSection;
        const char* otherKey;
    };
    const Case cases[] = {
        {"[S]\r\nHalf CDs=no\r", "Window", "Left", "S", "Half CDs"},
        {"[S]\r\nHalf CDs=no\r", "S", "Top", "S", "Half CDs"},
        {"[S]\nk=1\r", "S", "k2", "S", "k"},
        {std::string(
             "[Wind\x7f\x17w\x95]\rL\neft=100\r\nTop=80M\n[Se\xe4\xe5\xe5\xe5\xe5ttings]\r\n"
             "Framerate=2\xe5\xe5\x1d\xe5\xe5"
             "Cw5\r\nSettings]\r\nFramerate=25\r\nC28&\n"
             "Half CDs=n\x05\x05o\r"),
         "Windmw", "Width", "Se\xe4\xe5\xe5\xe5\xe5ttings", "Half CDs"},
    };
    for (const auto& c : cases) {
        const std::string after = iniWithValue(c.text, c.section, c.key, "v");
        EXPECT_EQ(iniValue(after, c.section, c.key, "ERROR"), "v") << c.key;
        EXPECT_EQ(iniValue(after, c.otherSection, c.otherKey, "ERROR"),
                  iniValue(c.text, c.otherSection, c.otherKey, "ERROR"))
            << c.otherKey;
        EXPECT_EQ(after.substr(0, c.text.size()), c.text);
    }
    EXPECT_EQ(iniValue("[S]\r\nHalf CDs=no\r", "S", "Half CDs", "ERROR"), "no");
    EXPECT_EQ(iniWithValue("[S]\r\nk=1\r", "S", "j", "2"), "[S]\r\nk=1\r\nj=2\r\n");
}

TEST(IniFileFuzzFindings, WritingKeepsTheFileAsItWas) {
    // Inputs on which the INI target's own checks were wrong at first: the engine was right,
    // and stays so.
    struct Case {
        std::string text;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    const Case cases[] = {
        // A byte order mark alone: the section follows it directly.
        {"\xEF\xBB\xBF", "s", "K", " 'q'[", "\xEF\xBB\xBF[s]\nK= 'q'[\n"},
        // The value a key already has: nothing changes.
        {"[\n=\n", "", "", "", "[\n=\n"},
        // A byte order mark inside the file is text: no section starts there.
        {"\n\xEF\xBB\xBF[S]\nk=1", "S", "=", "c", "\n\xEF\xBB\xBF[S]\nk=1\n\n[S]\n==c\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(iniWithValue(c.text, c.section, c.key, c.value), c.after);
    EXPECT_EQ(iniValue("\n\xEF\xBB\xBF[S]\nk=1", "S", "k", "ERROR"), "ERROR");
}

}  // namespace
}  // namespace splicor

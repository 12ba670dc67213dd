// addtext-render's word on the face asked for: a face the system does not
// have under any of its names is named on stderr, once; a face found by its
// family, typographic family or full name is not.
#include "tests/render/ToolFixture.h"

namespace {

class ToolFont : public Tool {};

TEST_F(ToolFont, SaysWhenTheFontIsNotInstalled) {
    const struct {
        const wchar_t* font;
        bool installed;
    } cases[] = {
        {L"Arial", true},
        {L"Noto Sans CanAborig", true},             // GDI's family name
        {L"Noto Sans Canadian Aboriginal", true},   // the typographic family
        {L"Noto Sans Meetei Mayek Regular", true},  // the full name
        {L"noto sans meetei mayek bold", true},     // a style of the typographic family, in another case
        {L"No Such Face 4711", false},
        {L"Noto Sans Canadian", false},  // a part of a name is not the name
    };
    const std::string note = "is not installed; drawn in Arial with fallback";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.font, c.font + wcslen(c.font)));
        Result r = Run(std::wstring(L"--text Hi --font \"") + c.font + L"\" --out hi.png");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        std::string expected = "addtext-render: note: the font '";
        for (const wchar_t* p = c.font; *p; ++p) {
            expected += char(*p);
        }
        expected += "' " + note;
        if (c.installed) {
            EXPECT_EQ(r.err.find(note), std::string::npos) << r.err;
        } else {
            size_t at = r.err.find(expected);
            EXPECT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(note, at + expected.size()), std::string::npos) << "said more than once";
        }
    }
}

}  // namespace

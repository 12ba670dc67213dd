// The help topic path built from the plug-in library's own location.
#include <gtest/gtest.h>

#include <string>

#include "dialog/AddTextDialog.h"

namespace {

const std::wstring kSuffix = L"Lorvane.chm::/text.html";

struct HelpPathCase {
    const char* name;
    std::wstring libraryPath;
    bool fits;
    std::wstring expected;  // when it fits
};

// A library path "<folder of `folderLength` characters ending in \>x.dll".
std::wstring PathWithFolderOf(size_t folderLength) {
    std::wstring folder = L"C:\\" + std::wstring(folderLength - 4, L'd') + L"\\";
    return folder + L"VelAddText.dll";
}

}  // namespace

TEST(HelpPath, FolderOfTheLibraryThenFileAndTopic) {
    const size_t capacity = kHelpPathCapacity;
    // With the terminator, 519 characters of path fit in the buffer.
    const size_t fullFolder = capacity - 1 - kSuffix.size();
    const std::wstring fileName = L"VelAddText.dll";
    const std::wstring fillsBuffer = PathWithFolderOf(capacity - 1 - fileName.size());

    ASSERT_EQ(fillsBuffer.size(), capacity - 1);

    const HelpPathCase cases[] = {
        {"folder with backslash", L"C:\\Programs\\Host\\Plugins\\VelAddText.dll", true,
         L"C:\\Programs\\Host\\Plugins\\" + kSuffix},
        {"no backslash at all", L"VelAddText.dll", true, kSuffix},
        {"root folder", L"C:\\VelAddText.dll", true, L"C:\\" + kSuffix},
        {"forward slashes are not folders", L"C:/Host/VelAddText.dll", true, kSuffix},
        {"result exactly at the limit", PathWithFolderOf(fullFolder), true,
         PathWithFolderOf(fullFolder).substr(0, fullFolder) + kSuffix},
        {"one character past the limit", PathWithFolderOf(fullFolder + 1), false, L""},
        {"module path alone fills the buffer", fillsBuffer, false, L""},
    };

    for (const HelpPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer sits between guards: nothing may be written past its
        // capacity, whatever the path.
        std::wstring storage(capacity + 16, L'#');
        wchar_t* buffer = &storage[8];
        bool ok = BuildHelpPath(c.libraryPath.c_str(), buffer, capacity);
        EXPECT_EQ(ok, c.fits);
        EXPECT_EQ(storage.substr(0, 8), std::wstring(8, L'#'));
        EXPECT_EQ(storage.substr(8 + capacity), std::wstring(8, L'#'));
        if (c.fits) {
            EXPECT_EQ(std::wstring(buffer), c.expected);
        } else {
            EXPECT_EQ(buffer[0], L'\0') << "a path that does not fit is not handed to the help viewer";
        }
    }
}

// Module paths and bounded copies: a path that does not fit whole is
// refused, never cut, and nothing is written past a buffer's capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hosttools/support/ModulePath.h"
#include "platform/Paths.h"

namespace {

const wchar_t kGuard = L'#';
// Sixteen characters past the end are watched, so an overrun that starts at the capacity and
// writes something other than '#' is noticed.
const size_t kGuardLength = 16;

// A buffer of `capacity` characters followed by guard characters.
struct GuardedBuffer {
    // The usable part is filled with '#' too, not with zeros. A buffer the tested function left
    // alone therefore reads as a run of '#', which can't be mistaken for an empty text.
    explicit GuardedBuffer(size_t capacity) : capacity(capacity), storage(capacity + kGuardLength, kGuard) {}
    wchar_t* Data() { return &storage[0]; }
    // Reads up to the first terminator. Where the buffer has none, the string's own terminator
    // after the guard ends the read.
    std::wstring Text() const { return std::wstring(storage.c_str()); }
    bool GuardIntact() const { return storage.substr(capacity) == std::wstring(kGuardLength, kGuard); }

    size_t capacity;
    std::wstring storage;
};

// The real path of this program, read through the grown buffer.
std::wstring ProgramPath() { return ModulePath(nullptr); }

TEST(ModulePathRead, APathLongerThanTheBufferIsRefusedNotCut) {
    const std::wstring path = ProgramPath();
    const std::wstring folder = FolderOf(path);
    ASSERT_GT(path.size(), 8u);
    // With an empty folder, a refusal and a success would leave the same text, and the folder
    // checks below would prove nothing.
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* name;
        size_t capacity;
        ModulePathRead read;
        // What ModuleFolder must return. It is false even where the folder alone would fit,
        // because the whole path has to fit first.
        bool folderFits;
    };
    // Capacities count the terminator: a path of 20 characters is read with capacity 21 and is
    // TooLong with 20.
    const Case cases[] = {
        {"room to spare", path.size() + 40, ModulePathRead::Read, true},
        {"path and terminator just fit", path.size() + 1, ModulePathRead::Read, true},
        {"one character short: the terminator", path.size(), ModulePathRead::TooLong, false},
        {"only the folder would fit", folder.size() + 1, ModulePathRead::TooLong, false},
        {"one character", 1, ModulePathRead::TooLong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer read(c.capacity);
        EXPECT_EQ(ReadModulePath(nullptr, read.Data(), c.capacity), c.read);
        // After a refusal the text must be empty. As the buffer started full of '#', this holds
        // only if a terminator was written at its first position, for which capacity 1 is just
        // enough.
        EXPECT_EQ(read.Text(), c.read == ModulePathRead::Read ? path : std::wstring());
        EXPECT_TRUE(read.GuardIntact()) << "written past the buffer";

        GuardedBuffer folderOnly(c.capacity);
        EXPECT_EQ(ModuleFolder(nullptr, folderOnly.Data(), c.capacity), c.folderFits);
        EXPECT_EQ(folderOnly.Text(), c.folderFits ? folder : std::wstring());
        EXPECT_TRUE(folderOnly.GuardIntact()) << "written past the buffer";
    }
    // A null buffer is reported as Unreadable, not TooLong, whatever capacity is claimed for it.
    EXPECT_EQ(ReadModulePath(nullptr, nullptr, 100), ModulePathRead::Unreadable);
}

TEST(BoundedCopy, RefusedTextLeavesTheBufferAsItWasAndCutTextIsTerminated) {
    struct Case {
        const char* name;
        std::wstring before;
        const wchar_t* tail;
        Overflow overflow;
        bool ok;
        std::wstring after;
    };
    // Capacity 8: seven characters and the terminator.
    const Case cases[] = {
        {"fits with room", L"ab", L"cd", Overflow::Refuse, true, L"abcd"},
        {"exactly fills the buffer", L"abc", L"defg", Overflow::Refuse, true, L"abcdefg"},
        {"one character over is refused", L"abc", L"defgh", Overflow::Refuse, false, L"abc"},
        {"one character over is cut", L"abc", L"defgh", Overflow::Cut, true, L"abcdefg"},
        {"a full buffer takes nothing more", L"abcdefg", L"h", Overflow::Refuse, false, L"abcdefg"},
        {"an empty tail fits a full buffer", L"abcdefg", L"", Overflow::Refuse, true, L"abcdefg"},
        {"a null tail is refused", L"ab", nullptr, Overflow::Cut, false, L"ab"},
    };
    const size_t capacity = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buffer(capacity);
        // The extra character copied is the terminator. Without it the text would run on into the
        // '#' filling and AppendText would find no end to append at.
        std::copy(c.before.c_str(), c.before.c_str() + c.before.size() + 1, buffer.Data());
        EXPECT_EQ(AppendText(buffer.Data(), capacity, c.tail, c.overflow), c.ok);
        EXPECT_EQ(buffer.Text(), c.after);
        EXPECT_TRUE(buffer.GuardIntact()) << "written past the buffer";
    }

    // A buffer with no terminator within its capacity is not appended to.
    GuardedBuffer unterminated(capacity);
    // All 8 characters are '#', so there is no end of text to append at, and Overflow::Cut doesn't
    // turn that into a success.
    EXPECT_FALSE(AppendText(unterminated.Data(), capacity, L"x", Overflow::Cut));
    EXPECT_TRUE(unterminated.GuardIntact());

    // A refused copy leaves the buffer empty, not holding the old text.
    GuardedBuffer copy(capacity);
    EXPECT_TRUE(CopyText(copy.Data(), capacity, L"old", Overflow::Refuse));
    // Twelve characters against room for seven. Unlike AppendText, which keeps the earlier text
    // when it refuses, CopyText must drop "old".
    EXPECT_FALSE(CopyText(copy.Data(), capacity, L"far too long", Overflow::Refuse));
    EXPECT_EQ(copy.Text(), L"");
}

}  // namespace

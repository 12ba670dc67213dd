// Settings record operations: defaults byte for byte, the two field-wise copy
// rules, and the whole-copy forms (snapshot, restore, take-over).
#include <gtest/gtest.h>
#include <string.h>
#include <wchar.h>

#include <vector>

#include "platform/Module.h"
#include "hosttools/support/SettingsRecords.h"
#include "tests/support/TestSupport.h"
#include "settings/TextSettingsOps.h"
#include "tests/support/StandinChecks.h"

namespace {

class SettingsOps : public ::testing::Test {
protected:
    void SetUp() override { g_hInstance = GetModuleHandleW(nullptr); }
    void TearDown() override {
        g_hInstance = nullptr;
        ExpectNoStandinViolations();
    }
};

// Reads through memcpy at a byte offset instead of a field name, so a field that moved within the
// record is noticed.
int32_t ReadInt(const TextSettings& s, size_t offset) {
    int32_t v;
    memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, 4);
    return v;
}

// The record owns a fresh copy of the text, which the caller must release with SettingsFreeText
// unless the operation under test has done so. A null text stays null, because TextCopy returns
// null for it.
TextSettings Filled(const wchar_t* text) {
    // A colour with byte 3 set: the whole value is copied.
    TextSettings s = DistinctSettings(TextCopy(text), 33, 0xAA112233);
    s.cbSize = 999;  // never copied: destinations always say 108
    return s;
}

// cbSize and pszText are left out on purpose: their outcome differs between the copy forms, so
// each test checks them itself.
void ExpectSameFields(const TextSettings& a, const TextSettings& b) {
    EXPECT_STREQ(a.szFaceName, b.szFaceName);
    EXPECT_EQ(a.nFontSize, b.nFontSize);
    EXPECT_EQ(a.nFontStyle, b.nFontStyle);
    EXPECT_EQ(a.crTextColor, b.crTextColor);
    EXPECT_EQ(a.nOption1, b.nOption1);
    EXPECT_EQ(a.nOption2, b.nOption2);
    EXPECT_EQ(a.nShadowPercent, b.nShadowPercent);
    EXPECT_EQ(a.nShadowX, b.nShadowX);
    EXPECT_EQ(a.nShadowY, b.nShadowY);
    EXPECT_EQ(a.nOption3, b.nOption3);
}

}  // namespace

TEST_F(SettingsOps, DefaultsHaveExactBytes) {
    TextSettings s;
    // A field the defaults fail to write would keep 0xCC bytes and miss its expected value. The
    // text pointer is then set to null so that the call never meets the fill pattern as an
    // address.
    memset(&s, 0xCC, sizeof(s));
    s.pszText = nullptr;
    SettingsSetDefaults(&s, L"Enter text here");

    ASSERT_NE(s.pszText, nullptr);
    EXPECT_STREQ(s.pszText, L"Enter text here");
    EXPECT_STREQ(s.szFaceName, L"Arial");
    // "Arial" takes indexes 0 to 4, so this covers the terminator and the whole unused tail, which
    // a string comparison would not see.
    for (size_t i = 5; i < 32; ++i) {
        EXPECT_EQ(s.szFaceName[i], L'\0') << "face character " << i;
    }
    struct Expect {
        size_t offset;
        int32_t value;
    };
    // The gap between offsets 0 and 72 holds the text pointer and the face name, both checked
    // above. The last entry, 104 plus 4 bytes, ends at the record size of 108.
    const Expect table[] = {{0, 108}, {72, 72}, {76, 0}, {80, 0},   {84, 0},
                            {88, 0},  {92, 50}, {96, 8}, {100, -8}, {104, 0}};
    for (const Expect& e : table) {
        EXPECT_EQ(ReadInt(s, e.offset), e.value) << "offset " << e.offset;
    }
    SettingsFreeText(&s);
}

TEST_F(SettingsOps, TextCopyKeepsEmptyAndNull) {
    wchar_t* empty = TextCopy(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], L'\0');
    TextFree(empty);
    EXPECT_EQ(TextCopy(nullptr), nullptr);
}

TEST_F(SettingsOps, FieldwiseCopyRules) {
    struct Case {
        const char* name;
        TextCopyRule rule;
        const wchar_t* sourceText;  // null: source has no text
        const wchar_t* expected;    // null: destination ends without text
    };
    const Case cases[] = {
        {"replace-if-present, source text", TextCopyRule::ReplaceIfPresent, L"new", L"new"},
        {"replace-if-present, null source", TextCopyRule::ReplaceIfPresent, nullptr, L"old"},
        {"replace-if-present, empty source", TextCopyRule::ReplaceIfPresent, L"", L""},
        {"always-replace, source text", TextCopyRule::AlwaysReplace, L"new", L"new"},
        {"always-replace, null source", TextCopyRule::AlwaysReplace, nullptr, nullptr},
        {"always-replace, empty source", TextCopyRule::AlwaysReplace, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextSettings source = Filled(c.sourceText);
        TextSettings dest;
        memset(&dest, 0, sizeof(dest));
        // The old text shows which rule ran: with a null source, ReplaceIfPresent leaves "old" in
        // place, while AlwaysReplace ends with null.
        dest.pszText = TextCopy(L"old");
        SettingsCopyFields(&dest, &source, c.rule);
        EXPECT_EQ(dest.cbSize, 108u);
        ExpectSameFields(dest, source);
        if (c.expected) {
            ASSERT_NE(dest.pszText, nullptr);
            EXPECT_STREQ(dest.pszText, c.expected);
            EXPECT_NE(dest.pszText, source.pszText) << "the text must be a copy";
        } else {
            EXPECT_EQ(dest.pszText, nullptr);
        }
        SettingsFreeText(&dest);
        SettingsFreeText(&source);
    }
}

TEST_F(SettingsOps, FaceNameIsCutWithoutReadingPastTheField) {
    // A record whose face fills all 32 characters, with no terminator before
    // the next field (whose bytes are non-zero).
    TextSettings source = Filled(L"x");
    for (int i = 0; i < 32; ++i) {
        // Index 31 gets L'F' (31 % 26 = 5), so the array has no terminator at all.
        source.szFaceName[i] = static_cast<wchar_t>(L'A' + i % 26);
    }
    source.nFontSize = 0x41414141;
    TextSettings dest;
    memset(&dest, 0, sizeof(dest));
    SettingsCopyFields(&dest, &source, TextCopyRule::AlwaysReplace);
    // Of the 32 characters, indexes 0 to 30 survive and the last slot becomes the terminator, so
    // the final L'F' is lost.
    EXPECT_EQ(wcslen(dest.szFaceName), 31u);
    EXPECT_EQ(wmemcmp(dest.szFaceName, source.szFaceName, 31), 0);
    SettingsFreeText(&dest);
    SettingsFreeText(&source);
}

TEST_F(SettingsOps, SnapshotOwnsNoText) {
    TextSettings source = Filled(L"shared?");
    TextSettings snapshot;
    // The snapshot goes in uninitialised, so its previous contents must not be read or freed as a
    // text.
    SettingsSnapshot(&snapshot, &source);
    EXPECT_EQ(snapshot.pszText, nullptr);
    // Filled set the source's cbSize to 999, so equality here tells a whole copy from a field-wise
    // one, which would write 108.
    EXPECT_EQ(snapshot.cbSize, source.cbSize) << "a whole copy copies all 108 bytes";
    ExpectSameFields(snapshot, source);
    SettingsFreeText(&source);  // leaves the snapshot untouched
    EXPECT_EQ(snapshot.pszText, nullptr);
}

// Records the blocks freed to the C runtime's heap (where texts live)
// while it is installed in this program's import of free.
class FreeWatch {
public:
    FreeWatch() {
        // Set before the import is patched, because Free can run from that moment and finds its
        // watch only through this pointer.
        s_self = this;
        m_installed = PatchImport(GetModuleHandleW(nullptr), "msvcrt.dll", "free", reinterpret_cast<void*>(&Free),
                                  reinterpret_cast<void**>(&m_free));
    }
    ~FreeWatch() {
        if (m_installed) {
            // The import is put back before s_self is cleared: with s_self null, Free would drop a
            // block without releasing it.
            PatchImport(GetModuleHandleW(nullptr), "msvcrt.dll", "free", reinterpret_cast<void*>(m_free));
        }
        s_self = nullptr;
    }
    bool Installed() const { return m_installed; }
    // The blocks in order (no allocation here: free may be called from
    // inside an allocator's own work).
    const void* freed[16] = {};
    int count = 0;

private:
    static void __cdecl Free(void* block) {
        if (s_self) {
            // Counting goes on when the array is full: a 17th block is released and counted, but
            // its address is not kept.
            if (s_self->count < 16) {
                s_self->freed[s_self->count] = block;
            }
            ++s_self->count;
            s_self->m_free(block);
        }
    }
    // Free has the C runtime's signature and no room for a context, hence a static pointer and one
    // watch at a time.
    static FreeWatch* s_self;
    bool m_installed = false;
    void(__cdecl* m_free)(void*) = nullptr;
};

FreeWatch* FreeWatch::s_self = nullptr;

TEST_F(SettingsOps, RestoreFreesOwnTextAndLeavesNull) {
    TextSettings snapshot = Filled(nullptr);
    TextSettings dest = Filled(L"mine");
    // Both records come from Filled, so one field is made different to show that the restore
    // writes it.
    dest.nFontSize = 1;
    // Kept because dest.pszText is null afterwards; it is only compared, since the block is gone
    // by then.
    const wchar_t* own = dest.pszText;
    int count = 0;
    const void* first = nullptr;
    {
        // The watch covers little more than the restore. Its results are copied out and the scope
        // closed before the checks, whose own frees would otherwise be counted.
        FreeWatch watch;
        ASSERT_TRUE(watch.Installed()) << "the program imports no free from msvcrt.dll";
        SettingsRestoreSnapshot(&dest, &snapshot);
        count = watch.count;
        first = watch.freed[0];
    }
    ASSERT_EQ(count, 1) << "one block given back";
    EXPECT_EQ(first, own) << "the record's own text";
    EXPECT_EQ(dest.pszText, nullptr);
    ExpectSameFields(dest, snapshot);
}

TEST_F(SettingsOps, TakeOverKeepsDestinationText) {
    TextSettings source = Filled(L"theirs");
    TextSettings dest = Filled(L"mine");
    // The same address afterwards proves the text was kept, not freed and copied again.
    wchar_t* own = dest.pszText;
    dest.nShadowX = 99;
    SettingsTakeOverKeepText(&dest, &source);
    EXPECT_EQ(dest.pszText, own);
    EXPECT_STREQ(dest.pszText, L"mine");
    ExpectSameFields(dest, source);
    // Each record still owns its own text after the take-over, so both are freed.
    SettingsFreeText(&dest);
    SettingsFreeText(&source);
}

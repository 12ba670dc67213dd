// The text engine's catalogue of installed faces (their names and what each
// covers), kept in a cache file keyed by the font files: a later process
// reads the file instead of the fonts, a font file added, changed or removed
// makes it read the fonts again, and a damaged file is read from the fonts
// again, never trusted.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "standins/kytext/kytext_standin.h"

namespace {

KyStandinFaceCatalogueInfo Catalogue(bool reload) {
    KyStandinFaceCatalogueInfo info = {};
    KyStandinFaceCatalogue(reload ? 1 : 0, &info);
    return info;
}

std::wstring FontsFolder() {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Fonts\\";
}

std::vector<uint8_t> ReadAll(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (f) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        fclose(f);
    }
    return bytes;
}

bool WriteAll(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

void Put32(std::vector<uint8_t>* bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        (*bytes)[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
           (uint32_t(bytes[at + 3]) << 24);
}

const wchar_t kReportVariable[] = L"KYTEXT_TEST_CATALOGUE_REPORT";

// Runs this program again for this test alone; the run writes what its
// first use of the catalogue found to `report`.
bool RunLaterProcess(const std::wstring& report) {
    wchar_t self[MAX_PATH] = {};
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) {
        return false;
    }
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=FaceCatalogue.ALaterProcessReadsItsCacheFile";
    SetEnvironmentVariableW(kReportVariable, report.c_str());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(kReportVariable, nullptr);
    if (!started) {
        return false;
    }
    WaitForSingleObject(pi.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0;
}

// The first use of the catalogue in a process made from the fonts (no cache
// file), and in a later process, which reads the file: its figures.
TEST(FaceCatalogue, ALaterProcessReadsItsCacheFile) {
    wchar_t report[MAX_PATH] = {};
    if (GetEnvironmentVariableW(kReportVariable, report, MAX_PATH) > 0) {
        // The later process: its first use.
        KyStandinFaceCatalogueInfo info = Catalogue(false);
        FILE* f = _wfopen(report, L"w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "%d %ld %.3f %.3f\n", info.fromCache, info.faces, info.milliseconds, info.keyMilliseconds);
        fclose(f);
        return;
    }
    std::wstring cache = Catalogue(false).cachePath;
    ASSERT_FALSE(cache.empty());
    DeleteFileW(cache.c_str());
    KyStandinFaceCatalogueInfo made = Catalogue(true);
    EXPECT_EQ(made.fromCache, 0);
    ASSERT_GT(made.faces, 100) << "the system's faces were not read";
    ASSERT_NE(GetFileAttributesW(cache.c_str()), INVALID_FILE_ATTRIBUTES) << "no cache file written";

    std::wstring reportFile = cache + L".report";
    ASSERT_TRUE(RunLaterProcess(reportFile));
    int fromCache = -1;
    long faces = 0;
    double milliseconds = 0;
    double keyMilliseconds = 0;
    FILE* f = _wfopen(reportFile.c_str(), L"r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fscanf(f, "%d %ld %lf %lf", &fromCache, &faces, &milliseconds, &keyMilliseconds), 4);
    fclose(f);
    DeleteFileW(reportFile.c_str());
    EXPECT_EQ(fromCache, 1) << "the later process read the fonts again";
    EXPECT_EQ(faces, made.faces);
    printf("face catalogue: %ld faces, %ld font files; first call (from the fonts) %.1f ms, "
           "a later process (from the cache file) %.1f ms; of each, the files' key %.1f and %.1f ms\n",
           made.faces, made.fontFiles, made.milliseconds, milliseconds, made.keyMilliseconds, keyMilliseconds);
}

// A font file added to the Fonts folder, then changed (its size, then only
// its time), then removed: each time the catalogue is read from the fonts
// again, and between the changes from the cache file.
TEST(FaceCatalogue, AnAddedChangedOrRemovedFontFileMakesItAgain) {
    const std::wstring folder = FontsFolder();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*.ttf").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    const std::wstring source = folder + found.cFileName;
    const std::wstring added = folder + L"kytext-catalogue-test.ttf";
    struct Remove {
        std::wstring path;
        ~Remove() { DeleteFileW(path.c_str()); }
    } remove{added};

    Catalogue(true);  // current for the fonts as they are
    EXPECT_EQ(Catalogue(true).fromCache, 1) << "nothing changed, yet the fonts were read again";

    ASSERT_TRUE(CopyFileW(source.c_str(), added.c_str(), FALSE));
    EXPECT_EQ(Catalogue(true).fromCache, 0) << "a font file added";
    EXPECT_EQ(Catalogue(true).fromCache, 1);

    std::vector<uint8_t> bytes = ReadAll(added);
    ASSERT_FALSE(bytes.empty());
    bytes.resize(bytes.size() + 16, 0);
    ASSERT_TRUE(WriteAll(added, bytes));
    EXPECT_EQ(Catalogue(true).fromCache, 0) << "a font file changed";
    EXPECT_EQ(Catalogue(true).fromCache, 1);

    HANDLE file = CreateFileW(added.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written = {};
    GetFileTime(file, nullptr, nullptr, &written);
    ULARGE_INTEGER t;
    t.LowPart = written.dwLowDateTime;
    t.HighPart = written.dwHighDateTime;
    t.QuadPart -= 864000000000ull;  // a day earlier
    written.dwLowDateTime = t.LowPart;
    written.dwHighDateTime = t.HighPart;
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    EXPECT_EQ(Catalogue(true).fromCache, 0) << "a font file of the same size written at another time";

    ASSERT_TRUE(DeleteFileW(added.c_str()));
    EXPECT_EQ(Catalogue(true).fromCache, 0) << "a font file removed";
    EXPECT_EQ(Catalogue(true).fromCache, 1);
}

// A cache file cut short, grown, or with a length or count beyond its end
// is not used: the catalogue is read from the fonts (the same faces) and
// the file written again.
TEST(FaceCatalogue, ADamagedCacheFileIsNotUsed) {
    KyStandinFaceCatalogueInfo good = Catalogue(true);
    const std::wstring cache = good.cachePath;
    std::vector<uint8_t> original = ReadAll(cache);
    ASSERT_GT(original.size(), 64u);
    const size_t keyUnits = Get32(original, 8);
    const size_t faceCount = 12 + 2 * keyUnits;
    ASSERT_LT(faceCount + 8, original.size());
    const struct {
        const char* what;
        size_t cut;   // the file's new size, 0: as it is
        size_t at;    // a word to replace, 0: none
        uint32_t value;
    } cases[] = {
        {"empty", 1, 0, 0},
        {"cut inside the key", 20, 0, 0},
        {"cut in the middle", original.size() / 2, 0, 0},
        {"one byte short", original.size() - 1, 0, 0},
        {"one byte more", original.size() + 1, 0, 0},
        {"another version", 0, 4, 99},
        {"a key length beyond the file", 0, 8, 0xFFFFFFFFu},
        {"a face count beyond the file", 0, faceCount, 0x7FFFFFFFu},
        {"a name length beyond the file", 0, faceCount + 4, 0x40000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> damaged = original;
        if (c.cut) {
            damaged.resize(c.cut - (c.cut == 1 ? 1 : 0), 0);
        }
        if (c.at) {
            Put32(&damaged, c.at, c.value);
        }
        ASSERT_TRUE(WriteAll(cache, damaged));
        KyStandinFaceCatalogueInfo again = Catalogue(true);
        EXPECT_EQ(again.fromCache, 0) << "a damaged cache file was used";
        EXPECT_EQ(again.faces, good.faces);
        EXPECT_EQ(Catalogue(true).fromCache, 1) << "the cache file was not written again";
    }
}

}  // namespace

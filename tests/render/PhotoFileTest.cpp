// Whole-file reading of the host tools: a failed read reports the system's
// reason, not a file that seems shorter than its size.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "imaging/file/PhotoFile.h"
#include "tests/support/StandinChecks.h"
#include "tests/support/TestSupport.h"

namespace {

DWORD g_readError = 0;

// ReadFile as it returns from a failing device: nothing read, the error set.
BOOL WINAPI FailingReadFile(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
    if (got) {
        *got = 0;
    }
    SetLastError(g_readError);
    return FALSE;
}

}  // namespace

TEST(PhotoFile, AFailedReadReportsTheSystemsReason) {
    const std::wstring path = TestProgramFolder() + L"photo-file-test.bin";
    Status written = WriteFileReplacing(path, std::string(1000, 'x'));
    ASSERT_TRUE(written.Ok()) << written.Message();

    std::string bytes;
    Status read = ReadWholeFile(path, &bytes);
    ASSERT_TRUE(read.Ok()) << read.Message();
    EXPECT_EQ(bytes, std::string(1000, 'x'));

    void* original = nullptr;
    ASSERT_TRUE(PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "ReadFile",
                            reinterpret_cast<void*>(&FailingReadFile), &original));
    g_readError = ERROR_CRC;
    read = ReadWholeFile(path, &bytes);
    PatchImport(GetModuleHandleW(nullptr), "kernel32.dll", "ReadFile", original);
    DeleteFileW(path.c_str());

    EXPECT_EQ(read.Kind(), StatusKind::System);
    EXPECT_EQ(read.Message(), SystemMessage(ERROR_CRC));
    EXPECT_NE(read.Message(), "file shorter than its size");
}

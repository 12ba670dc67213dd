// addtext-render's start: it imports nothing but kernel32 and the C
// runtime (the plug-in and the window system load beside the photo's
// read), and it splits its command line as the system does without the
// shell's DLL.
#include "tests/render/ToolFixture.h"

#include <shellapi.h>

#include <set>

#include "hosttools/support/Arguments.h"

namespace {

class ToolStart : public Tool {};

// The DLL names in the import directory of the PE file `bytes`.
std::set<std::string> ImportedDlls(const std::string& bytes) {
    std::set<std::string> names;
    auto at = [&](size_t offset) { return bytes.data() + offset; };
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) {
        return names;
    }
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0));
    const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(at(size_t(dos->e_lfanew)));
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return 0;
    };
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    EXPECT_EQ(delayed.VirtualAddress, 0u) << "delay-loaded imports";
    for (size_t d = fileOffset(dir.VirtualAddress); d && d + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= bytes.size();
         d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(d));
        if (desc->Name == 0) {
            break;
        }
        std::string name = at(fileOffset(desc->Name));
        for (char& c : name) {
            c = char(tolower(uint8_t(c)));
        }
        names.insert(name);
    }
    return names;
}

TEST_F(ToolStart, StartsWithoutTheWindowSystem) {
    std::set<std::string> dlls = ImportedDlls(ReadAll(TestProgramFolder() + L"addtext-render.exe"));
    std::string list;
    for (const std::string& d : dlls) {
        list += d + " ";
    }
    EXPECT_TRUE((dlls == std::set<std::string>{"kernel32.dll", "msvcrt.dll"})) << list;
    // And the plug-in is loaded all the same, from the program's folder.
    Result r = Run(L"--text x --out x.png --timings");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_NE(r.err.find("the plug-in, framework and window system loaded in"), std::string::npos) << r.err;
}

// Every host program asked for --help prints its usage on standard output
// and ends with 0 at once, without starting its work (the benchmark's run,
// the host's window, the validator's checks, the desktop's wait) and
// without taking the options beside it for a wrong command line.
TEST_F(ToolStart, EveryProgramPrintsItsUsageForHelp) {
    const struct {
        const wchar_t* program;
        const wchar_t* args;
        const char* usage;
    } cases[] = {
        {L"addtext-render.exe", L"--help", "usage: addtext-render "},
        {L"addtext-render.exe", L"--text x -h", "usage: addtext-render "},
        {L"addtext-validate.exe", L"--help", "usage: addtext-validate "},
        {L"addtext-validate.exe", L"--seed 1 --help not-a-plugin.dll", "usage: addtext-validate "},
        {L"addtext-host.exe", L"--help", "usage: addtext-host "},
        {L"addtext-host.exe", L"photo.png -h", "usage: addtext-host "},
        {L"keep-desktop.exe", L"--help", "usage: keep-desktop "},
        {L"addtext-bench.exe", L"--help", "usage: addtext-bench"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.program) + " " + Narrow(c.args));
        // Starting a program under a loaded Wine takes a second or two; the
        // work each of these would otherwise start takes far longer or does
        // not end by itself.
        Result r = RunProgram(TestProgramFolder() + c.program, c.args, 15000);
        EXPECT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_EQ(r.out.compare(0, strlen(c.usage), c.usage), 0) << r.out;
        EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, SplitsAsTheSystemDoes) {
    const wchar_t* lines[] = {
        L"prog a b",
        L"\"C:\\Program Files\\x.exe\" \"a b\" c",
        L"prog  \t spaced \t ",
        L"prog a\\\\\\\"b",   // a\\\"b: one backslash and a quote
        L"prog \"a\\\\\" b",  // "a\\": a backslash, the quote closes
        L"prog a\\b\\\\c",    // backslashes before no quote are kept
        L"prog \"\" x",       // an empty argument
        L"prog \"Z:\\tmp\\photo one.jpg\" --out \"out dir\\a.png\"",
        L"prog \"unclosed quote to the end",
        L"prog ab\"cd ef\"gh",
        L"prog",
    };
    for (const wchar_t* line : lines) {
        SCOPED_TRACE(Narrow(line));
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(line, &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::wstring> want = ArgumentsOf(argc, argv);
        LocalFree(argv);
        std::vector<std::wstring> got = SplitCommandLine(line);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(Narrow(got[i].c_str()), Narrow(want[i].c_str())) << "argument " << i;
        }
    }
}

}  // namespace

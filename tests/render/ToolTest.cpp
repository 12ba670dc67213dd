// addtext-render run as a user runs it: a separate process with a command
// line, files in and out.
#include "ToolFixture.h"

namespace {

TEST_F(Tool, PutsAntialiasedTextOnThePhotoWhereItSays) {
    const uint8_t sky[3] = {100, 180, 230};
    std::wstring photo = WritePhoto(L"photo.png", 400, 300, sky);
    Result r = Run(L"--photo \"" + photo + L"\" --text \"Hi\" --color #FF0000 --size 60 --at 150,100 --out out.png");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("out.png"), std::string::npos) << r.out;

    // The same text rendered here, as a host would, says where it must be.
    wchar_t text[] = L"Hi";
    TextSettings settings = {};
    settings.cbSize = sizeof(settings);
    settings.pszText = text;
    wcscpy(settings.szFaceName, L"Arial");
    settings.nFontSize = 60;
    settings.crTextColor = RGB(255, 0, 0);
    settings.nShadowPercent = 50;
    settings.nShadowX = 8;
    settings.nShadowY = -8;
    CVelAddText* plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    FwHandle image = plugin->RenderText(&settings, 150, 100, 0, 24);
    ASSERT_NE(image, nullptr);
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    const uint8_t* colour = QelStandinImagePixels(image);
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    int left = 150 + info.rect.left;
    int top = 100 + info.rect.top;
    char placed[64];
    snprintf(placed, sizeof(placed), "placed at (%d,%d)-(%d,%d)", left, top, left + info.width, top + info.height);
    EXPECT_NE(r.out.find(placed), std::string::npos) << r.out << "\nexpected " << placed;

    Png out = LoadPng(m_folder + L"out.png", 3);
    ASSERT_EQ(out.width, 400);
    ASSERT_EQ(out.height, 300);
    long wrong = 0;
    long red = 0;
    long partial = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const uint8_t* p = &out.pixels[(size_t(y) * 400 + x) * 3];
            int ix = x - left;
            int iy = y - top;
            int a = 0;
            uint8_t want[3] = {sky[0], sky[1], sky[2]};
            if (ix >= 0 && ix < info.width && iy >= 0 && iy < info.height) {
                size_t i = size_t(iy) * info.width + ix;
                a = alpha[i];
                const uint8_t* c = colour + i * 3;  // b, g, r
                for (int k = 0; k < 3; ++k) {
                    want[k] = uint8_t((c[2 - k] * a + sky[k] * (255 - a) + 127) / 255);
                }
            }
            for (int k = 0; k < 3; ++k) {
                wrong += abs(int(p[k]) - int(want[k])) > 1;
            }
            red += p[0] == 255 && p[1] == 0 && p[2] == 0;
            partial += a > 0 && a < 255;
        }
    }
    Qel0Release(image);
    CVelAddText::DeInstance();
    EXPECT_EQ(wrong, 0) << "the photo is not the text composed through its alpha at the anchor";
    EXPECT_GT(red, 300);
    EXPECT_GT(partial, 50) << "no antialiased edge pixels";
}

TEST_F(Tool, KeepsTheOldFileWhenItCannotBeReplaced) {
    // The old file is held open without sharing, so it cannot be replaced
    // once the new picture is written beside it.
    std::wstring target = m_folder + L"kept.png";
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(held, "old", 3, &wrote, nullptr);
    Result r = Run(L"--text x --out kept.png");
    CloseHandle(held);
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(target) == "old") << "the old file was changed";
    EXPECT_EQ(Files().size(), 1u) << "a temporary file was left behind";
}

TEST_F(Tool, SamplePhotoAndTheTextImageItself) {
    Result r = Run(L"--text \"Two\\nlines\" --depth 8 --out sample.png --image-out text.png");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    Png out = LoadPng(m_folder + L"sample.png", 3);
    EXPECT_EQ(out.width, 1280);
    EXPECT_EQ(out.height, 800);
    Png text = LoadPng(m_folder + L"text.png", 2);  // grey and alpha
    ASSERT_GT(text.width, 0);
    std::vector<int> seen(256, 0);
    for (size_t i = 0; i < text.pixels.size(); i += 2) {
        seen[text.pixels[i + 1]] = 1;
    }
    int partial = 0;
    for (int a = 1; a < 255; ++a) {
        partial += seen[size_t(a)];
    }
    EXPECT_TRUE(seen[0] && seen[255]);
    EXPECT_GT(partial, 32) << "alpha levels strictly between 0 and 255";
}

TEST_F(Tool, BadRequestsFailWithOneLineAndNoFile) {
    const struct {
        const wchar_t* args;
        DWORD code;
        const char* mentions;
    } cases[] = {
        {L"--size 0", 2, "--size"},
        {L"--size 12x", 2, "--size"},
        {L"--color red", 2, "--color"},
        {L"--depth 16", 2, "--depth"},
        {L"--shadow-offset 8", 2, "--shadow-offset"},
        {L"--font ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh", 2, "--font"},
        {L"--bogus", 2, "--bogus"},
        {L"--quality 0 --out result.jpg", 2, "--quality"},
        {L"--quality 101 --out result.jpg", 2, "--quality"},
        {L"--quality 9x --out result.jpg", 2, "--quality"},
        {L"--out result.png --text", 2, "--text"},  // the value is missing
        {L"--photo nothere.png", 1, "nothere.png"},
        {L"--photo stdout.txt", 1, "stdout.txt"},  // not a picture: the tool's own output file
        {L"--out .", 1, "cannot write"},
        {L"--out Z:\\no-such-folder-for-vat\\x.png", 1, "cannot write"},
    };
    for (const auto& c : cases) {
        std::wstring args = std::wstring(c.args);
        if (args.find(L"--out") == std::wstring::npos) {
            args += L" --out result.png";
        }
        Result r = Run(args);
        SCOPED_TRACE(Narrow(c.args));
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        EXPECT_EQ(r.err.rfind("addtext-render: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(Exists(m_folder + L"result.png"));
        EXPECT_TRUE(Files().empty()) << "left behind: " << Narrow(Files().empty() ? L"" : Files()[0].c_str());
    }
}

TEST_F(Tool, HelpListsTheOptions) {
    Result r = Run(L"--help");
    EXPECT_EQ(r.exitCode, 0u);
    for (const char* option : {"--text", "--font", "--size", "--color", "--shadow-offset", "--at", "--photo",
                               "--depth", "--out"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

}  // namespace

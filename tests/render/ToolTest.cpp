// addtext-render run as a user runs it: a separate process with a command
// line, files in and out.
#include "tests/render/ToolFixture.h"

#include "hosttools/support/SettingsRecords.h"

namespace {

// The tool's picture is checked against one worked out here: the same text, size, colour and
// anchor go through RenderText in this process, and the returned image is composed over the flat
// sky colour pixel by pixel. The command line and the settings below must name the same values, or
// the two pictures cannot agree.
TEST_F(Tool, PutsAntialiasedTextOnThePhotoWhereItSays) {
    const uint8_t sky[3] = {100, 180, 230};
    std::wstring photo = WritePhoto(L"photo.png", 400, 300, sky);
    Result r = Run(L"--photo \"" + photo + L"\" --text \"Hi\" --color #FF0000 --size 60 --at 150,100 --out out.png");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find("out.png"), std::string::npos) << r.out;

    // The same text rendered here, as a host would, says where it must be.
    wchar_t text[] = L"Hi";
    TextSettings settings = PlainSettings(text, 60);
    settings.crTextColor = RGB(255, 0, 0);
    CVelAddText* plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    FwHandle image = plugin->RenderText(&settings, 150, 100, 0, 24);
    ASSERT_NE(image, nullptr);
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    const uint8_t* colour = QelStandinImagePixels(image);
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    // The image's rectangle is relative to the anchor, so a rect.left of -3 puts its first column
    // at 147 in the photo. The same sums give the "placed at" line expected from the tool.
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
            // Outside the text image the alpha stays 0 and the expected pixel is plain sky, so a
            // stray mark anywhere in the photo is counted as wrong too.
            if (ix >= 0 && ix < info.width && iy >= 0 && iy < info.height) {
                size_t i = size_t(iy) * info.width + ix;
                a = alpha[i];
                const uint8_t* c = colour + i * 3;  // b, g, r
                for (int k = 0; k < 3; ++k) {
                    // Blends with rounding to the nearest value. For red with the text at 255, the
                    // sky at 100 and an alpha of 128, 255*128 + 100*127 is 45340, and (45340 +
                    // 127) / 255 gives 178. The index 2 - k turns the image's blue-first order
                    // into the red-first order of the loaded PNG.
                    want[k] = uint8_t((c[2 - k] * a + sky[k] * (255 - a) + 127) / 255);
                }
            }
            for (int k = 0; k < 3; ++k) {
                // One step of difference per channel is let through, so the tool may round its
                // blend differently.
                wrong += abs(int(p[k]) - int(want[k])) > 1;
            }
            red += p[0] == 255 && p[1] == 0 && p[2] == 0;
            partial += a > 0 && a < 255;
        }
    }
    // The colour and alpha pointers come from this image, so they are read only before the
    // release.
    Qel0Release(image);
    CVelAddText::DeInstance();
    EXPECT_EQ(wrong, 0) << "the photo is not the text composed through its alpha at the anchor";
    // Two empty renders would agree perfectly. The counts of pure red and of half-covered pixels
    // prove that text was really drawn, with solid strokes and soft edges.
    EXPECT_GT(red, 300);
    EXPECT_GT(partial, 50) << "no antialiased edge pixels";
}

// The failed replacement must be harmless in three ways: the tool reports it and ends with 1, the
// old bytes survive, and the folder holds nothing new.
TEST_F(Tool, KeepsTheOldFileWhenItCannotBeReplaced) {
    // The old file is held open without sharing, so it cannot be replaced
    // once the new picture is written beside it.
    std::wstring target = m_folder + L"kept.png";
    UniqueFileHandle held(
        CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(held);
    DWORD wrote = 0;
    WriteFile(held.Get(), "old", 3, &wrote, nullptr);
    Result r = Run(L"--text x --out kept.png");
    // The handle must be closed before the file is read back. It shares nothing, so ReadAll could
    // not open the file while it is held and would return an empty string.
    held.Reset();
    EXPECT_EQ(r.exitCode, 1u) << r.out;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(target) == "old") << "the old file was changed";
    // Run has already deleted the two files it catches the output in, so kept.png is the one name
    // expected here.
    EXPECT_EQ(Files().size(), 1u) << "a temporary file was left behind";
}

// Without --photo the tool draws on a picture of its own, 1280 x 800. The text is asked for at
// --depth 8, and its alpha must still hold many levels between clear and solid.
TEST_F(Tool, SamplePhotoAndTheTextImageItself) {
    Result r = Run(L"--text \"Two\\nlines\" --depth 8 --out sample.png --image-out text.png");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    Png out = LoadPng(m_folder + L"sample.png", 3);
    EXPECT_EQ(out.width, 1280);
    EXPECT_EQ(out.height, 800);
    Png text = LoadPng(m_folder + L"text.png", 2);  // grey and alpha
    ASSERT_GT(text.width, 0);
    // These are flags, one per alpha value, so the count below is of different levels and not of
    // pixels. A thousand pixels at alpha 128 add just 1.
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

// A text of several scripts typed on the command line comes out as the
// plug-in draws it here: every unit of the text reaches the engine (no code
// page on the way), fallback faces and all.
TEST_F(Tool, MixedScriptsFromTheCommandLine) {
    // The last character lies outside the 16-bit range and takes two wchar_t units, so a tool that
    // handled single units as whole characters would show up here.
    const wchar_t text[] = L"日本語 Ünïcödé שלום مرحبا 😀";
    Result r = Run(std::wstring(L"--text \"") + text + L"\" --size 64 --out uni.png --image-out text.png");
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    Png tool = LoadPng(m_folder + L"text.png", 4);

    // PlainSettings is handed a pointer to writable text, so the constant is copied first. The
    // copy has to live until RenderText has returned.
    std::wstring copy = text;
    TextSettings settings = PlainSettings(&copy[0], 64);
    CVelAddText* plugin = CVelAddText::Instance();
    ASSERT_NE(plugin, nullptr);
    FwHandle image = plugin->RenderText(&settings, 0, 0, 0, 24);
    ASSERT_NE(image, nullptr);
    QelStandinImageInfo info;
    ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
    const uint8_t* alpha = QelStandinImageAlphaPixels(image);
    ASSERT_EQ(tool.width, info.width);
    ASSERT_EQ(tool.height, info.height);
    long differ = 0;
    long ink = 0;
    for (long i = 0; i < long(info.width) * info.height; ++i) {
        // The PNG was loaded with four channels, so its alpha is byte 3 of each pixel. Alpha alone
        // is compared, and exactly, since the shapes of the letters are the question here.
        differ += tool.pixels[size_t(i) * 4 + 3] != alpha[i];
        ink += alpha[i] == 255;
    }
    Qel0Release(image);
    CVelAddText::DeInstance();
    EXPECT_EQ(differ, 0) << "the tool drew another text";
    EXPECT_GT(ink, 5000);
    // If both sides dropped the same words the comparison would still hold. The fixed minimums for
    // solid pixels and for width catch that.
    EXPECT_GT(info.width, 700) << "not every word drawn";
}

// Exit code 2 stands for a command line that is refused, and 1 for a request that was understood
// but could not be carried out, such as a photo that is not there or a folder that does not exist.
// Either way one line of error names the cause.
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
        {L"--bold=yes", 2, "--bold"},
        {L"--align middle", 2, "--align"},
        {L"--align", 2, "--align"},  // takes "--out" as its value
        {L"--outline 101", 2, "--outline"},
        {L"--outline -1", 2, "--outline"},
        {L"--outline 4,red", 2, "--outline"},
        {L"--outline 4,#12345", 2, "--outline"},
        {L"--outline ,#123456", 2, "--outline"},
        {L"--shadow-blur 2.5", 2, "--shadow-blur"},
        {L"--shadow-blur 101", 2, "--shadow-blur"},
    };
    for (const auto& c : cases) {
        std::wstring args = std::wstring(c.args);
        // The output option goes at the end. That is what lets the bare "--align" row swallow
        // "--out" as its value.
        if (args.find(L"--out") == std::wstring::npos) {
            args += L" --out result.png";
        }
        Result r = Run(args);
        SCOPED_TRACE(Narrow(c.args));
        EXPECT_EQ(r.exitCode, c.code) << r.err;
        // A reverse search limited to position 0 asks whether the text starts with the prefix.
        EXPECT_EQ(r.err.rfind("addtext-render: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        // The first line break must also be the last character. An empty text would pass this
        // comparison, as both sides become npos, so it is the prefix check above that rules it
        // out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(Exists(m_folder + L"result.png"));
        EXPECT_TRUE(Files().empty()) << "left behind: " << Narrow(Files().empty() ? L"" : Files()[0].c_str());
    }
}

// Every numeric option takes both ends of its range and refuses the value
// just beyond each: the ends render and write (the ends of --at are taken
// and then refused as off the photo), one beyond fails the command line
// with one line naming the option, and writes nothing.
TEST_F(Tool, NumericOptionsTakeTheirEndsAndRefuseJustBeyond) {
    // In the rows with pairs, one number of each refused value is in range, as in "-2001,0", so it
    // is the other one that must be caught. The eight rows with four values each make 32 runs of
    // the tool.
    const struct {
        const wchar_t* option;
        const wchar_t* low;
        const wchar_t* high;
        const wchar_t* belowLow;
        const wchar_t* aboveHigh;
    } options[] = {
        {L"--size", L"1", L"2000", L"0", L"2001"},
        {L"--shadow", L"0", L"100", L"-1", L"101"},
        {L"--quality", L"1", L"100", L"0", L"101"},
        {L"--threads", L"1", L"64", L"0", L"65"},
        {L"--outline", L"0", L"100", L"-1", L"101"},
        {L"--shadow-blur", L"0", L"100", L"-1", L"101"},
        {L"--shadow-offset", L"-2000,-2000", L"2000,2000", L"-2001,0", L"0,2001"},
        {L"--at", L"-1000000000,-1000000000", L"1000000000,1000000000", L"0,-1000000001", L"1000000001,0"},
    };
    const uint8_t grey[3] = {128, 128, 128};
    for (const auto& o : options) {
        const struct {
            const wchar_t* value;
            bool taken;
        } values[] = {{o.low, true}, {o.high, true}, {o.belowLow, false}, {o.aboveHigh, false}};
        for (const auto& v : values) {
            // The photo is made anew for each run because it is deleted at the end of the round,
            // which lets the check for leftovers expect an empty folder. The relative name works
            // because RunProgram starts the tool in the test folder.
            const std::wstring photo = WritePhoto(L"photo.png", 64, 48, grey);
            const std::wstring args =
                std::wstring(o.option) + L" " + v.value + L" --text x --photo photo.png --out result.jpg";
            SCOPED_TRACE(Narrow(args.c_str()));
            Result r = Run(args);
            if (v.taken && std::wstring(o.option) == L"--at") {
                EXPECT_EQ(r.exitCode, 1u) << r.err;
                EXPECT_NE(r.err.find("lies wholly outside 'photo.png'"), std::string::npos) << r.err;
                EXPECT_FALSE(Exists(m_folder + L"result.jpg"));
            } else if (v.taken) {
                EXPECT_EQ(r.exitCode, 0u) << r.err;
                EXPECT_TRUE(Exists(m_folder + L"result.jpg"));
            } else {
                EXPECT_EQ(r.exitCode, 2u) << r.err;
                // The option's name must follow the prefix directly, which is stricter than
                // finding it somewhere in the line.
                EXPECT_EQ(r.err.rfind("addtext-render: " + Narrow(o.option), 0), 0u) << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
                EXPECT_FALSE(Exists(m_folder + L"result.jpg"));
            }
            // A refused run has no result to delete, and the failed call is simply ignored.
            DeleteFileW((m_folder + L"result.jpg").c_str());
            DeleteFileW(photo.c_str());
            EXPECT_TRUE(Files().empty()) << "left behind: " << Narrow(Files().empty() ? L"" : Files()[0].c_str());
        }
    }
}

// The names are kept by hand, so a new option is checked only once it is added to this list.
TEST_F(Tool, HelpListsTheOptions) {
    Result r = Run(L"--help");
    EXPECT_EQ(r.exitCode, 0u);
    for (const char* option :
         {"--text", "--font", "--size", "--color", "--shadow-offset", "--at", "--photo", "--depth", "--out", "--bold",
          "--italic", "--underline", "--strikeout", "--align", "--outline", "--shadow-blur"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// The style options fill the record's style fields as the panel's editor
// would: the text image is the one RenderText returns for those fields.
TEST_F(Tool, StyleOptionsGiveTheImageOfThoseStyleFields) {
    const struct {
        const wchar_t* args;
        // The outline packs its width into the top byte and its colour below, with blue highest.
        // "3,#00FF80" has red 00, green FF and blue 80, so it becomes 0x0380FF00. A width without
        // a colour leaves the colour bits 0, which is black. The style 15 is the four style flags
        // together, and the alignments are 0 for centre, 1 for left and 2 for right.
        int32_t style, align, outline, blur;
    } cases[] = {
        {L"--bold --italic --underline --strikeout --align right --outline 3,#00FF80 --shadow-blur 4", 15, 2,
         int32_t(3u << 24 | 0x80FF00u), 4},
        {L"--align left --outline 2", 0, 1, int32_t(2u << 24), 0},
        {L"--align centre --shadow-blur=0", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        Result r =
            Run(std::wstring(L"--text \"Two\\nlines\" --size 40 ") + c.args + L" --image-out text.png --out o.png");
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        Png png = LoadPng(m_folder + L"text.png", 4);

        // A real line break stands here, while the command line above carries a backslash and an
        // n. Equal images show that the tool turns the one into the other.
        wchar_t text[] = L"Two\nlines";
        TextSettings settings = PlainSettings(text, 40);
        settings.nFontStyle = c.style;
        settings.nOption1 = c.align;
        settings.nOption2 = c.outline;
        settings.nOption3 = c.blur;
        CVelAddText* plugin = CVelAddText::Instance();
        ASSERT_NE(plugin, nullptr);
        FwHandle image = plugin->RenderText(&settings, 0, 0, 0, 24);
        ASSERT_NE(image, nullptr);
        QelStandinImageInfo info;
        ASSERT_TRUE(QelStandinImageGetInfo(image, &info));
        EXPECT_EQ(png.width, info.width);
        EXPECT_EQ(png.height, info.height);
        long wrong = 0;
        // The sizes are checked without ending the test, so the comparison must be held back when
        // they differ. Otherwise it could read past the end of the loaded pixels.
        if (png.width == info.width && png.height == info.height) {
            const uint8_t* colour = QelStandinImagePixels(image);
            const uint8_t* alpha = QelStandinImageAlphaPixels(image);
            for (size_t i = 0; i < size_t(info.width) * info.height; ++i) {
                const uint8_t* p = &png.pixels[i * 4];
                // No blending is involved, so all four channels must match exactly. The PNG has
                // red first and the image blue first, hence the crossed indices.
                wrong +=
                    p[0] != colour[i * 3 + 2] || p[1] != colour[i * 3 + 1] || p[2] != colour[i * 3] || p[3] != alpha[i];
            }
        }
        Qel0Release(image);
        CVelAddText::DeInstance();
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace

// The addtext-render tool run as a user runs it: a separate process with a
// command line, files in and out. A fixture with a folder of its own per
// test, and helpers to read what the tool wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/StandinChecks.h"
#include "platform/unique.h"
#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"
#include "standins/qel/image_api.h"

// Pictures are read back with the host tools' readers (stb_image for PNG,
// libjpeg-turbo for JPEG) and made with stb_image_write, each compiled once
// (StbImage.h, StbImageWrite.cpp).
#include "imaging/jpeg/JpegReader.h"
#include "imaging/photo/PhotoImage.h"
#include "imaging/png/StbImage.h"
#include "tests/render/StbImageWrite.h"

namespace {

struct Result {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::wstring& path) {
    std::string bytes;
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(f);
    return bytes;
}

[[maybe_unused]] bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Png {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

[[maybe_unused]] Png LoadPng(const std::wstring& path, int channels) {
    Png png;
    std::string bytes = ReadAll(path);
    if (IsJpegFile(bytes)) {
        // JPEG through libjpeg-turbo (as RGB; `channels` must be 3).
        PixelVector rgb;
        if (channels == 3 && DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &rgb, &png.width,
                                        &png.height, nullptr)
                                 .Ok()) {
            png.channels = 3;
            png.pixels.assign(rgb.begin(), rgb.end());
        }
        return png;
    }
    int n = 0;
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &png.width,
                                       &png.height, &n, channels);
    if (p) {
        png.channels = channels;
        png.pixels.assign(p, p + size_t(png.width) * png.height * channels);
        stbi_image_free(p);
    }
    return png;
}

[[maybe_unused]] void Append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + L"vat-render-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(GetTickCount()) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr));
    }
    void TearDown() override {
        // No plug-in object outlives a test, also when an assertion ended it.
        CVelAddText::DeInstance();
        RemoveTree(m_folder);
        ExpectNoStandinViolations();
    }

    // Deletes a folder with everything in it.
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(folder + name + L"\\");
                } else {
                    DeleteFileW((folder + name).c_str());
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    // Writes `bytes` to `path` (relative to the test folder unless absolute).
    std::wstring WriteBytes(const std::wstring& name, const std::string& bytes) {
        std::wstring path = name.find(L':') == std::wstring::npos ? m_folder + name : name;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(f, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
        CloseHandle(f);
        return path;
    }

    // The files (not folders) in the test folder, or in `sub` of it.
    std::vector<std::wstring> Files(const std::wstring& sub = std::wstring()) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((m_folder + sub + L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    names.push_back(data.cFileName);
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        return names;
    }

    // Runs build/bin/addtext-render.exe with `args`; its output goes to files.
    Result Run(const std::wstring& args) { return RunProgram(TestProgramFolder() + L"addtext-render.exe", args); }

    // Runs the program `exe` with `args` in the test folder; one still
    // running after `waitMs` fails the test and is ended.
    Result RunProgram(const std::wstring& exe, const std::wstring& args, DWORD waitMs = 120000) {
        Result r;
        std::wstring outPath = m_folder + L"stdout.txt";
        std::wstring errPath = m_folder + L"stderr.txt";
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
        std::wstring command = L"\"" + exe + L"\" " + args;
        PROCESS_INFORMATION pi = {};
        BOOL started =
            CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, m_folder.c_str(), &si, &pi);
        CloseHandle(out);
        CloseHandle(err);
        EXPECT_TRUE(started) << "cannot start " << Narrow(exe.c_str());
        if (started) {
            if (WaitForSingleObject(pi.hProcess, waitMs) != WAIT_OBJECT_0) {
                ADD_FAILURE() << Narrow(exe.c_str()) << " still running after " << waitMs << " ms";
                TerminateProcess(pi.hProcess, 0xFFFFFFFF);
                WaitForSingleObject(pi.hProcess, INFINITE);
            }
            GetExitCodeProcess(pi.hProcess, &r.exitCode);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        r.out = ReadAll(outPath);
        r.err = ReadAll(errPath);
        DeleteFileW(outPath.c_str());
        DeleteFileW(errPath.c_str());
        return r;
    }

    // A JPEG file (relative to the test folder) as the library's own tool,
    // djpeg, built beside the library, decodes it: accurate transform and
    // smooth upsampling, its defaults. Grey files come as grey in all three.
    // `damaged`: the file has damage djpeg warns of (it exits with 2 then).
    // `options` go before the file's name (-nosmooth); `said`, when given,
    // gets what djpeg wrote on stderr (its warnings).
    Png Djpeg(const std::wstring& jpeg, bool damaged = false, const std::wstring& options = L"",
              std::string* said = nullptr) {
        Png png;
        Result r = RunProgram(TestProgramFolder() + L"libjpeg-turbo\\djpeg.exe",
                              options + L" -outfile djpeg.pnm \"" + jpeg + L"\"");
        EXPECT_EQ(r.exitCode, damaged ? 2u : 0u) << "djpeg: " << r.err;
        if (said) {
            *said = r.err;
        }
        std::string pnm = ReadAll(m_folder + L"djpeg.pnm");
        DeleteFileW((m_folder + L"djpeg.pnm").c_str());
        // "P6\n<w> <h>\n255\n" or P5 for grey, then the samples.
        int channels = pnm.compare(0, 2, "P6") == 0 ? 3 : pnm.compare(0, 2, "P5") == 0 ? 1 : 0;
        int maxval = 0;
        int used = 0;
        if (channels == 0 || sscanf(pnm.c_str() + 2, "%d %d %d%n", &png.width, &png.height, &maxval, &used) != 3 ||
            maxval != 255) {
            ADD_FAILURE() << "djpeg wrote no 8-bit PNM";
            return Png();
        }
        size_t at = 2 + size_t(used) + 1;
        size_t n = size_t(png.width) * png.height;
        if (pnm.size() < at + n * size_t(channels)) {
            ADD_FAILURE() << "djpeg's file is short";
            return Png();
        }
        png.channels = 3;
        png.pixels.resize(n * 3);
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                png.pixels[i * 3 + size_t(c)] = uint8_t(pnm[at + i * size_t(channels) + size_t(channels == 3 ? c : 0)]);
            }
        }
        return png;
    }

    // A plain photo of one colour, as PNG in the test folder.
    std::wstring WritePhoto(const wchar_t* name, int w, int h, const uint8_t rgb[3]) {
        std::vector<uint8_t> pixels(size_t(w) * h * 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = rgb[i % 3];
        }
        std::string png;
        stbi_write_png_to_func(Append, &png, w, h, 3, pixels.data(), w * 3);
        std::wstring path = m_folder + name;
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(f, png.data(), DWORD(png.size()), &wrote, nullptr);
        CloseHandle(f);
        return path;
    }

    std::wstring m_folder;
};

}  // namespace

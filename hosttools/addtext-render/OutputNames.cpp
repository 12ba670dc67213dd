#include "hosttools/addtext-render/OutputNames.h"

#include <windows.h>
#include <stdio.h>
#include <wctype.h>

#include <algorithm>

#include "imaging/file/PhotoFile.h"
#include "imaging/photo/PhotoImage.h"

std::wstring ExtensionOf(const std::wstring& path) {
    size_t dot = path.find_last_of(L'.');
    size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot)) {
        return std::wstring();
    }
    return path.substr(dot + 1);
}

bool TypeForExtension(const std::wstring& path, OutType* type) {
    std::wstring ext = Lower(ExtensionOf(path));
    if (ext == L"png") {
        *type = OutType::Png;
        return true;
    }
    if (ext == L"jpg" || ext == L"jpeg") {
        *type = OutType::Jpeg;
        return true;
    }
    return false;
}

OutType TypeForName(const std::wstring& path) {
    OutType type = OutType::Png;
    return TypeForExtension(path, &type) ? type : OutType::Png;
}

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return s;
}

bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// `folder` and `name` joined with the separator the user wrote the folder
// with, so that messages show paths as they were given.
std::wstring JoinAsGiven(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == L'\\' || folder.back() == L'/') {
        return folder + name;
    }
    bool forward = folder.find(L'/') != std::wstring::npos && folder.find(L'\\') == std::wstring::npos;
    return folder + (forward ? L"/" : L"\\") + name;
}

// The photos of a folder: its .jpg, .jpeg and .png files, sorted by name.
std::vector<std::wstring> PhotosIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(JoinAsGiven(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        std::wstring name = data.cFileName;
        OutType type;
        if (TypeForExtension(name, &type)) {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
    for (std::wstring& name : names) {
        name = JoinAsGiven(folder, name);
    }
    return names;
}

std::wstring BaseName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The folder part of a photo's path as given, made relative for
// --keep-folders: no drive, no root, no "." or ".." steps; parts joined
// with '\\'. Empty for a photo in the current folder.
std::wstring MirroredFolder(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return std::wstring();
    }
    std::wstring folder = path.substr(0, slash);
    if (folder.size() >= 2 && folder[1] == L':') {
        folder = folder.substr(2);
    }
    std::wstring out;
    size_t at = 0;
    while (at <= folder.size()) {
        size_t end = folder.find_first_of(L"\\/", at);
        if (end == std::wstring::npos) {
            end = folder.size();
        }
        std::wstring part = folder.substr(at, end - at);
        if (!part.empty() && part != L"." && part != L"..") {
            out += (out.empty() ? L"" : L"\\") + part;
        }
        at = end + 1;
    }
    return out;
}

// Makes `folder` and the folders above it that are missing.
bool MakeFolders(const std::wstring& folder) {
    if (folder.empty() || IsFolder(folder)) {
        return true;
    }
    size_t slash = folder.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) {
        return false;
    }
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

// The batch's photos and where each one goes: folders give their photos,
// each output is named after its input (with --format's extension) in
// --out-dir, under its own folder with --keep-folders, and the folders are
// made. An output that would overwrite an input, or that an earlier photo
// already takes, fails that photo alone (item.error). false with `failure`
// set when the batch cannot run at all.
Status PlanBatch(const Options& o, std::vector<BatchItem>* items) {
    if (o.outDir.empty()) {
        return Status::Usage("--out-dir is needed for more than one photo or a folder of photos");
    }
    if (!o.out.empty()) {
        return Status::Usage("--out names one file; with several photos use --out-dir");
    }
    std::string empty;  // the folders given that hold no photo, named
    for (const std::wstring& p : o.photos) {
        if (IsFolder(p)) {
            std::vector<std::wstring> found = PhotosIn(p);
            if (found.empty()) {
                empty += (empty.empty() ? "'" : ", '") + ToUtf8(p) + "'";
            }
            for (const std::wstring& f : found) {
                items->push_back(BatchItem{f, std::wstring(), Status()});
            }
        } else {
            items->push_back(BatchItem{p, std::wstring(), Status()});
        }
    }
    const char* kinds = "(a folder gives its .jpg, .jpeg and .png files)";
    if (items->empty()) {
        return Status::Refused(empty.empty() ? std::string("no photos found ") + kinds
                                             : "no photos found in " + empty + " " + kinds);
    }
    if (!empty.empty()) {
        fprintf(stderr, "addtext-render: warning: no photos in %s %s\n", empty.c_str(), kinds);
    }
    if (!MakeFolders(o.outDir)) {
        return Status::System("cannot make the folder '" + ToUtf8(o.outDir) + "'");
    }
    // Files compared as themselves (PhotoFile.h): --out-dir may be a link
    // to the photos' folder, an input a link or a hard link.
    std::vector<FileIdentity> inputs;
    for (const BatchItem& item : *items) {
        inputs.push_back(IdentityOf(item.input));
    }
    std::vector<FileIdentity> taken;
    for (BatchItem& item : *items) {
        std::wstring name = BaseName(item.input);
        if (!o.format.empty()) {
            size_t dot = name.find_last_of(L'.');
            name = (dot == std::wstring::npos ? name : name.substr(0, dot)) + L"." + o.format;
        }
        std::wstring folder = o.outDir;
        if (o.keepFolders) {
            std::wstring mirrored = MirroredFolder(item.input);
            if (!mirrored.empty()) {
                folder = JoinAsGiven(o.outDir, mirrored);
            }
        }
        item.output = JoinAsGiven(folder, name);
        FileIdentity key = IdentityOf(item.output);
        if (std::find(inputs.begin(), inputs.end(), key) != inputs.end()) {
            item.error = Status::Refused("the output would overwrite an input ('" + ToUtf8(item.output) + "')");
        } else if (std::find(taken.begin(), taken.end(), key) != taken.end()) {
            item.error = Status::Refused(o.keepFolders ? std::string("another photo of the batch has the same name")
                                                       : std::string("another photo of the batch has the same name "
                                                                     "(--keep-folders keeps each photo's folder under "
                                                                     "--out-dir)"));
        } else if (folder != o.outDir && !MakeFolders(folder)) {
            item.error = Status::System("cannot make the folder '" + ToUtf8(folder) + "'");
        }
        taken.push_back(key);
    }
    return Status();
}

// Where addtext-render writes: the outputs of a batch named after their
// photos in --out-dir (with --format's extension, under each photo's own
// folder with --keep-folders), and the checks that keep an output off an
// input and off another output.
#pragma once

#include <string>
#include <vector>

#include "hosttools/addtext-render/Options.h"
#include "imaging/core/Status.h"

// The photo types written, and read from a folder.
enum class OutType { Png, Jpeg };

// The one rule for a file name's type: .png is PNG, .jpg and .jpeg are
// JPEG, in any case. false for any other extension or none.
bool TypeForExtension(const std::wstring& path, OutType* type);
// The type written for `path`: by its extension, PNG when it names none.
OutType TypeForName(const std::wstring& path);
// The extension of the last name in `path`, after its last dot; empty when
// it has none.
std::wstring ExtensionOf(const std::wstring& path);

// `s` in lower case, for names compared as Windows compares them.
std::wstring Lower(std::wstring s);
bool IsFolder(const std::wstring& path);

// One photo of a batch and the file it goes to.
struct BatchItem {
    std::wstring input;
    std::wstring output;
    Status error;  // why it failed
};

// The batch's photos and where each one goes: folders give their photos,
// each output is named after its input (with --format's extension) in
// --out-dir, under its own folder with --keep-folders, and the folders are
// made. An output that would overwrite an input, or that an earlier photo
// already takes, fails that photo alone (item.error). Fails when the batch
// cannot run at all.
Status PlanBatch(const Options& o, std::vector<BatchItem>* items);

// The skin loader (kind 120) and the resources it opens.
//
// (26, 7) sets the folder in which skin files are looked up; (26, 10) opens a
// skin resource file (a path, or a name in that folder) and returns a
// resource object owned by the caller; (26, 3) ends the loader's use of its
// files. A resource's (6, 2) value N gives its N-th text entry (from 1), a
// text item whose (21, 26) copies the text into a buffer and (21, 27) sets it.
#include <stdio.h>

#include <new>
#include <string>
#include <vector>

#include "standins/qel/Object.h"
#include "standins/qel/SkinFile.h"
#include "standins/qel/Ui.h"

namespace {

struct TextItem : QelObject {
    TextItem() : QelObject(kStandinKindTextItem) {}
    std::wstring text;

    intptr_t Inter(int iface, int method, intptr_t value, void* data) override {
        const int key = FwMethodKey(iface, method);
        if (key == kFwTextGet) {
            return CopyTextOut(text, static_cast<int>(value), static_cast<wchar_t*>(data));
        }
        if (key == kFwTextSet) {
            try {
                text = data ? static_cast<const wchar_t*>(data) : L"";
            } catch (...) {
                return 0;
            }
            return 1;
        }
        return 0;
    }
};

struct Resource : QelObject {
    Resource() : QelObject(kStandinKindResource) {}
    std::vector<TextItem*> items;

    ~Resource() override {
        for (TextItem* item : items) {
            item->Release();
        }
    }

    intptr_t Inter(int iface, int method, intptr_t value, void*) override {
        if (FwMethodKey(iface, method) == kFwResourceItem) {
            if (value < 1 || static_cast<size_t>(value) > items.size()) {
                return 0;
            }
            return reinterpret_cast<intptr_t>(items[static_cast<size_t>(value) - 1]);
        }
        return 0;
    }
};

struct Loader : QelObject {
    Loader() : QelObject(kQelKindLoader) {}
    std::wstring folder;

    intptr_t Inter(int iface, int method, intptr_t, void* data) override {
        try {
            switch (FwMethodKey(iface, method)) {
                case kFwLoaderSetFolder:
                    folder = data ? static_cast<const wchar_t*>(data) : L"";
                    return 1;
                case kFwLoaderOpenFile: {
                    Resource* resource = OpenResource(static_cast<const wchar_t*>(data));
                    return reinterpret_cast<intptr_t>(resource ? resource->HandOut() : nullptr);
                }
                case kFwLoaderFinish:
                    return 1;
                default:
                    return 0;
            }
        } catch (...) {
            return 0;
        }
    }

    Resource* OpenResource(const wchar_t* path) {
        if (!path || !*path) {
            return nullptr;
        }
        SkinDocument doc;
        if (!LoadSkinDocument(ResolveSkinPath(folder, path), &doc)) {
            return nullptr;
        }
        Resource* resource = new (std::nothrow) Resource();
        if (!resource) {
            return nullptr;
        }
        for (const std::wstring& text : doc.texts) {
            TextItem* item = new (std::nothrow) TextItem();
            if (!item) {
                break;
            }
            try {
                item->text = text;
                resource->items.push_back(item);
            } catch (...) {
                item->Release();
                break;
            }
        }
        return resource;
    }
};

}  // namespace

QelObject* NewLoaderObject() { return new (std::nothrow) Loader(); }

bool LoaderFolder(QelObject* object, std::wstring* folder) {
    if (!CheckHandle("CreateSurfaceW", object)) {
        return false;
    }
    Loader* loader = object->Kind() == kQelKindLoader ? dynamic_cast<Loader*>(object) : nullptr;
    if (!loader) {
        return false;
    }
    *folder = loader->folder;
    return true;
}

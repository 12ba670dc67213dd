// The plug-in under test, reached as a host built with the Microsoft
// compiler reaches it: the library loaded by full path, the static functions
// and the instance pointer by their decorated export names, and the five
// operations through the object's own table of virtual operations (thiscall).
#pragma once

#include <windows.h>

#include <string>

#include "imaging/core/Status.h"
#include "platform/VelAddText.h"

typedef void*(__cdecl* PluginInstanceFn)();
typedef void(__cdecl* PluginDeInstanceFn)();

extern const char kMsvcInstance[];
extern const char kMsvcDeInstance[];
extern const char kMsvcInstanceVariable[];
extern const char kMsvcInterfaceTable[];

// Loads the library on construction, frees it on destruction.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::wstring& path);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HMODULE Module() const { return m_module; }
    // Success when it loaded; otherwise a System failure naming the path
    // and the loader's error.
    Status LoadStatus() const;

    void* Proc(const char* name) const;

    // Instance, DeInstance and the instance pointer by their decorated
    // names; a Faulty failure naming the first absent one if any lacks.
    Status ResolveStatics();
    PluginInstanceFn instance = nullptr;
    PluginDeInstanceFn deInstance = nullptr;
    void** instanceVariable = nullptr;

    // Frees the library now (for checks that watch it go).
    void Free();

private:
    std::wstring m_path;
    HMODULE m_module = nullptr;
    DWORD m_error = 0;
};

// The object behind Instance(), called through its table.
class PluginObject {
public:
    explicit PluginObject(void* object) : m_object(object) {}

    void* Address() const { return m_object; }
    void** Table() const { return m_object ? *static_cast<void***>(m_object) : nullptr; }

    int ShowPanel() const;
    void SetApplication(void* application) const;
    int AddListener(TextNotifyProc callback, void* context) const;
    int ShowPanelEx(HWND parent, const TextSettings* settings, const POINT* position) const;
    FwHandle RenderText(const TextSettings* settings, int x, int y, int engineValue, int bitsPerPixel) const;

private:
    void* m_object;
};

// One life of the plug-in object: Instance() on construction, DeInstance()
// on destruction (or earlier with End()).
class PluginSession {
public:
    explicit PluginSession(PluginLibrary& library);
    ~PluginSession() { End(); }

    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    bool Started() const { return m_object != nullptr; }
    // Success when the object was made; otherwise why there is none: the
    // library did not load, an export lacks, or Instance() returned null.
    const Status& StartStatus() const { return m_start; }
    PluginObject Object() const { return PluginObject(m_object); }
    PluginObject* operator->() { return &m_plugin; }
    void End();

private:
    PluginLibrary& m_library;
    void* m_object = nullptr;
    PluginObject m_plugin{nullptr};
    Status m_start;
};

// The record of the plug-in's documented defaults, with `text`.
TextSettings DefaultSettings(wchar_t* text);

// Drives the plug-in only through the Microsoft compiler's decorated export
// names, resolved with GetProcAddress, with the calling conventions such a
// host uses: static functions cdecl, members and constructors thiscall
// (constructors returning `this`), the virtual operations through the
// exported table.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "hosttools/support/SettingsRecords.h"
#include "tests/support/TestSupport.h"
#include "platform/VelAddText.h"
#include "tests/support/StandinChecks.h"

namespace {

typedef void*(__cdecl* InstanceFn)();
typedef void(__cdecl* DeInstanceFn)();
// With thiscall, self travels in ECX and the callee removes the stack arguments, so a wrong
// convention or argument list here would upset the stack and not just the result. CopyFn serves
// copy constructors and assignments alike, since a reference is passed and returned as an address.
typedef void*(__thiscall* CtorFn)(void* self);
typedef void*(__thiscall* CopyFn)(void* self, const void* other);

// These five types follow the order of slots 0 to 4 in the object's table. The calls pick a slot
// by number and cast it, so a reordered virtual function would be called with the wrong signature.
typedef int(__thiscall* ShowPanelFn)(void* self);
typedef void(__thiscall* SetApplicationFn)(void* self, void* app);
typedef int(__thiscall* AddListenerFn)(void* self, TextNotifyProc callback, void* context);
typedef int(__thiscall* ShowPanelExFn)(void* self, HWND parent, const TextSettings* settings, const POINT* position);
typedef void*(__thiscall* RenderTextFn)(void* self, const TextSettings* settings, int x, int y, int engineValue,
                                        int bitsPerPixel);
typedef void(__cdecl* ReleaseFn)(void* object);

const char* const kNames[] = {
    "??0CVelAddText@@IAE@XZ",           "??0CVelAddText@@QAE@ABV0@@Z",
    "??4CVelAddText@@QAEAAV0@ABV0@@Z",  "??_7CVelAddText@@6B@",
    "?Instance@CVelAddText@@SAPAV1@XZ", "?DeInstance@CVelAddText@@SAXXZ",
    "?m_instance@CVelAddText@@0PAV1@A", "??0CTextObject@@QAE@ABV0@@Z",
    "??4CTextObject@@QAEAAV0@ABV0@@Z",  "??_7CTextObject@@6B@",
};

class MsvcExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The altered search path makes Windows look for the plug-in's own dependencies in the
        // plug-in's folder first. A failed load skips the test body but still runs TearDown, hence
        // the null check there.
        module =
            LoadLibraryExW((TestProgramFolder() + L"VelAddText.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module) {
            // No plug-in object outlives a test, also when an assertion
            // ended it.
            DeInstanceFn deinstance = Get<DeInstanceFn>("?DeInstance@CVelAddText@@SAXXZ");
            // DeInstance is code inside the library, so it has to run before FreeLibrary; the
            // violation check comes last so that it also covers this clean-up.
            if (deinstance) {
                deinstance();
            }
            FreeLibrary(module);
        }
        ExpectNoStandinViolations();
    }
    template <class T>
    T Get(const char* name) {
        // For an exported function the result is its entry point; for an exported variable or
        // table it is the address of that data. A missing name gives null, which the callers check
        // before use where a crash would hide the cause.
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
    HMODULE module = nullptr;
};

}  // namespace

TEST_F(MsvcExports, EveryDecoratedNameResolves) {
    for (const char* name : kNames) {
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
}

TEST_F(MsvcExports, InstanceSlotsAndDeInstance) {
    InstanceFn instance = Get<InstanceFn>("?Instance@CVelAddText@@SAPAV1@XZ");
    DeInstanceFn deinstance = Get<DeInstanceFn>("?DeInstance@CVelAddText@@SAXXZ");
    // The export is the address of the static pointer, not its value, so each *instanceVar below
    // reads the current instance, including the null after DeInstance.
    void** instanceVar = Get<void**>("?m_instance@CVelAddText@@0PAV1@A");
    void** vftable = Get<void**>("??_7CVelAddText@@6B@");
    ASSERT_TRUE(instance && deinstance && instanceVar && vftable);

    void* plugin = instance();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(instance(), plugin);
    EXPECT_EQ(*instanceVar, plugin);

    // The object's table is not the interface's own table (that one holds
    // the pure slots), but the interface table has the same five entries'
    // shape; the host calls through the object's table.
    void** table = *static_cast<void***>(plugin);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(reinterpret_cast<ShowPanelFn>(table[0])(plugin), 1) << "ShowPanel without application";
    reinterpret_cast<SetApplicationFn>(table[1])(plugin, nullptr);
    EXPECT_EQ(reinterpret_cast<AddListenerFn>(table[2])(plugin, nullptr, nullptr), 1);
    EXPECT_EQ(reinterpret_cast<ShowPanelExFn>(table[3])(plugin, nullptr, nullptr, nullptr), 0);

    wchar_t text[] = L"Hello";
    TextSettings settings = PlainSettings(text, 40, 4);
    RenderTextFn render = reinterpret_cast<RenderTextFn>(table[4]);
    // The same settings are drawn twice and only the depth differs: 32 bits must give no image, 24
    // bits must give one.
    EXPECT_EQ(render(plugin, &settings, 10, 20, 0, 32), nullptr);
    void* image = render(plugin, &settings, 10, 20, 0, 24);
    EXPECT_NE(image, nullptr) << "a 24-bit render through the table";
    if (image) {
        // The image belongs to the caller and goes back through the core library's own release
        // function. GetModuleHandleW adds no reference, so there is no handle to free here.
        HMODULE core = GetModuleHandleW(L"QelCore.dll");
        ASSERT_NE(core, nullptr);
        ReleaseFn release = reinterpret_cast<ReleaseFn>(reinterpret_cast<void*>(GetProcAddress(core, "Qel0Release")));
        ASSERT_NE(release, nullptr);
        release(image);
    }

    deinstance();
    EXPECT_EQ(*instanceVar, nullptr);
    deinstance();  // without instance: nothing
}

TEST_F(MsvcExports, ConstructorsReturnThisAndInstallTheExportedTable) {
    struct Case {
        const char* ctor;
        bool copy;
        const char* table;
        const char* assign;
    };
    // The first constructor is protected, so it can be reached here only through its exported
    // name. The flag selects the signature: a copy constructor needs the second argument.
    const Case cases[] = {
        {"??0CVelAddText@@IAE@XZ", false, "??_7CVelAddText@@6B@", "??4CVelAddText@@QAEAAV0@ABV0@@Z"},
        {"??0CVelAddText@@QAE@ABV0@@Z", true, "??_7CVelAddText@@6B@", "??4CVelAddText@@QAEAAV0@ABV0@@Z"},
        {"??0CTextObject@@QAE@ABV0@@Z", true, "??_7CTextObject@@6B@", "??4CTextObject@@QAEAAV0@ABV0@@Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ctor);
        void* table = Get<void*>(c.table);
        ASSERT_NE(table, nullptr);
        alignas(8) unsigned char object[16];
        alignas(8) unsigned char other[16];
        // The two fills make mistakes visible. A constructor that copied the table pointer from
        // the source would leave 0 in the first word, and one that wrote past the pointer (4 bytes
        // in this 32-bit ABI) would change the 0xAB at object[4].
        memset(object, 0xAB, sizeof(object));
        memset(other, 0, sizeof(other));
        void* result = c.copy ? Get<CopyFn>(c.ctor)(object, other) : Get<CtorFn>(c.ctor)(object);
        EXPECT_EQ(result, static_cast<void*>(object));
        void* vptr;
        memcpy(&vptr, object, sizeof(vptr));
        EXPECT_EQ(vptr, table) << "the object's first word is the exported table";
        EXPECT_EQ(object[4], 0xAB) << "no data members: nothing else written";
        EXPECT_EQ(Get<CopyFn>(c.assign)(object, other), static_cast<void*>(object)) << "assignment returns *this";
    }
}

TEST_F(MsvcExports, TextObjectTableHasSevenSlotsStartingWithTheDestructor) {
    void** table = Get<void**>("??_7CTextObject@@6B@");
    ASSERT_NE(table, nullptr);
    // Slot 0 is this library's code; slots 1 to 6 are pure (a shared stub).
    MEMORY_BASIC_INFORMATION info;
    // For an address inside a loaded image, AllocationBase is the module's base, which is the same
    // value as its HMODULE. That shows which library the destructor's code lies in.
    ASSERT_NE(VirtualQuery(table[0], &info, sizeof(info)), 0u);
    EXPECT_EQ(info.AllocationBase, static_cast<void*>(module));
    ASSERT_NE(table[1], nullptr) << "a pure slot must reach the runtime's handler, not address 0";
    for (int i = 2; i <= 6; ++i) {
        EXPECT_EQ(table[i], table[1]) << "slot " << i;
    }
}

TEST_F(MsvcExports, InterfaceTableHasFivePureSlots) {
    void** table = Get<void**>("??_7CVelAddText@@6B@");
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(table[i], nullptr) << "slot " << i;
        // Equal entries mean one shared handler for pure functions. An entry with an
        // implementation of its own would differ, as those in a live plug-in object's table do.
        EXPECT_EQ(table[i], table[0]) << "slot " << i << " is pure like the others";
    }
}

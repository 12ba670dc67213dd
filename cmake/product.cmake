# The product: VelAddText.dll, built from plugin/, dialog/, notice/, render/,
# screen/, settings/ and platform/. The same objects also form the static
# library vat_core, which white-box test programs link directly (everything
# but the DLL entry).

file(GLOB VAT_CORE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/dialog/*.cpp
    ${CMAKE_SOURCE_DIR}/notice/*.cpp
    ${CMAKE_SOURCE_DIR}/render/*.cpp
    ${CMAKE_SOURCE_DIR}/screen/*.cpp
    ${CMAKE_SOURCE_DIR}/settings/*.cpp
    ${CMAKE_SOURCE_DIR}/platform/*.cpp)
list(FILTER VAT_CORE_SOURCES EXCLUDE REGEX "/plugin/(DllMain|Exports[A-Za-z]*)\\.cpp$")

add_library(vat_core STATIC ${VAT_CORE_SOURCES})
target_compile_definitions(vat_core PUBLIC VELADDTEXT_BUILDING)
target_link_libraries(vat_core PRIVATE vat_warnings vat_source_root)
target_link_libraries(vat_core PUBLIC
    vat_import_QelCore vat_import_QelUIInter vat_import_QelUIEngine
    vat_import_qelPltfm vat_import_QelFrame vat_import_KyTextEngine
    user32 gdi32 kernel32 comdlg32 winmm htmlhelp)

file(GLOB VAT_DLL_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/plugin/DllMain.cpp
    ${CMAKE_SOURCE_DIR}/plugin/Exports*.cpp)
add_library(VelAddText SHARED
    ${VAT_DLL_SOURCES}
    ${CMAKE_SOURCE_DIR}/plugin/VelAddText.rc
    ${CMAKE_SOURCE_DIR}/plugin/VelAddText.def)
target_link_libraries(VelAddText PRIVATE vat_warnings vat_source_root)
# Every object of vat_core goes into the DLL, whether or not the entry file
# refers to it.
target_link_libraries(VelAddText PRIVATE -Wl,--whole-archive vat_core -Wl,--no-whole-archive vat_core)
# MinGW's GCC refers to the runtime's pure-call handler only weakly, so
# without -u the pure slots of the exported tables would be null.
set_target_properties(VelAddText PROPERTIES
    OUTPUT_NAME VelAddText
    LINK_FLAGS "-Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp -Wl,-u,___cxa_pure_virtual")

# The colour part of the photo library, for the cross build (imaging/) and
# the native one (tests/imaging/native): Little CMS compiled from Debian's
# source tree, which scripts/setup fetches into <repo>/.deps/lcms2, and the
# standard CMYK profile built into the program as bytes, so that nothing is
# read from a path at run time.

# A static library `name` of Little CMS's sources; its header is a system
# header of the targets that link it.
function(vat_lcms2_library name repo)
    set(prefix ${repo}/.deps/lcms2)
    if(NOT EXISTS ${prefix}/.debsrc-done)
        message(FATAL_ERROR "lcms2 is not fetched yet: run ./scripts/setup (it fetches Debian's lcms2 once)")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${prefix}/.debsrc-done)
    file(GLOB sources ${prefix}/src/src/*.c)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PRIVATE ${prefix}/src/src)
    target_include_directories(${name} SYSTEM PUBLIC ${prefix}/src/include)
    # The library's own code is not held to our warning flags.
    target_compile_options(${name} PRIVATE -O2 -w)
endfunction()

# Writes `out` (a C++ source) defining `symbol` (const unsigned char[]) and
# `symbol`Size with the bytes of the file `icc`; written again only when
# the bytes change.
function(vat_builtin_profile out icc symbol)
    if(NOT EXISTS ${icc})
        message(FATAL_ERROR "${icc} is missing: run ./scripts/setup (it installs the profile's package)")
    endif()
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icc})
    endif()
    file(READ ${icc} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    get_filename_component(name ${icc} NAME)
    string(CONCAT text "// Made by imaging/colour/colour.cmake from ${name}: do not edit.\n#include <stddef.h>\n"
        "extern const unsigned char ${symbol}[];\nextern const size_t ${symbol}Size;\n"
        "const unsigned char ${symbol}[] = {\n${bytes}\n};\nconst size_t ${symbol}Size = ${size};\n")
    if(EXISTS ${out})
        file(READ ${out} old)
    endif()
    if(NOT "${old}" STREQUAL "${text}")
        file(WRITE ${out} "${text}")
    endif()
endfunction()

# The standard CMYK profile: Artifex's SWOP profile from Debian's
# libgs-common (ghostscript's default_cmyk.icc).
set(VAT_STANDARD_CMYK_ICC /usr/share/color/icc/ghostscript/default_cmyk.icc)

# Libraries cross-built from Debian's source packages by scripts/setup
# (scripts/lib/debsrc.sh): each is installed in a cache folder that
# <repo>/.deps/<name> points at. vat_debsrc_package(NAME) puts that folder on
# the search paths, so find_package(... CONFIG) and find_library() see it;
# the toolchain's find root is widened by it alone, never the build machine.
function(vat_debsrc_package name)
    set(prefix ${CMAKE_SOURCE_DIR}/.deps/${name})
    if(NOT EXISTS ${prefix}/.debsrc-done)
        message(FATAL_ERROR "${name} is not built yet: run ./scripts/setup (it cross-builds Debian's ${name} once)")
    endif()
    # A new build (another version or options) configures again.
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${prefix}/.debsrc-done)
    file(REAL_PATH ${prefix} real)
    file(READ ${real}/.debsrc-version version)
    string(STRIP "${version}" version)
    # The link, not the folder it points at: what CMake caches from it
    # (a package's _DIR) follows a new build.
    set(VAT_DEBSRC_${name}_PREFIX ${prefix} PARENT_SCOPE)
    set(VAT_DEBSRC_${name}_VERSION ${version} PARENT_SCOPE)
    list(APPEND CMAKE_PREFIX_PATH ${prefix})
    list(APPEND CMAKE_FIND_ROOT_PATH ${prefix})
    set(CMAKE_PREFIX_PATH ${CMAKE_PREFIX_PATH} PARENT_SCOPE)
    set(CMAKE_FIND_ROOT_PATH ${CMAKE_FIND_ROOT_PATH} PARENT_SCOPE)
    message(STATUS "Debian source package ${name} ${version}: ${real}")
endfunction()

# cpp-httplib: Debian ships it as a library found through pkg-config; elsewhere (Windows with
# vcpkg, for example) it is the single header, found on the include path.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(CPP_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()

add_library(httplib_dep INTERFACE)
if(CPP_HTTPLIB_FOUND)
    target_link_libraries(httplib_dep INTERFACE PkgConfig::CPP_HTTPLIB)
else()
    find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
    target_include_directories(httplib_dep INTERFACE ${HTTPLIB_INCLUDE_DIR})
    if(WIN32)
        target_link_libraries(httplib_dep INTERFACE ws2_32)
    endif()
endif()
find_package(Threads REQUIRED)
target_link_libraries(httplib_dep INTERFACE Threads::Threads)

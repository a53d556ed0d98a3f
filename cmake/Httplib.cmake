# cpp-httplib: Debian ships it as a library found through pkg-config; the Windows build takes
# the single header that scripts/build-windows-qt made from Debian's source of that library
# (MEDIATEKA_WINDOWS_HTTPLIB), elsewhere it is found on the include path.
set(MEDIATEKA_WINDOWS_HTTPLIB "" CACHE PATH "The folder of cpp-httplib's single header")
if(MEDIATEKA_WINDOWS_HTTPLIB)
    set(HTTPLIB_INCLUDE_DIR ${MEDIATEKA_WINDOWS_HTTPLIB})
elseif(NOT CMAKE_CROSSCOMPILING)
    find_package(PkgConfig QUIET)
endif()
if(PkgConfig_FOUND)
    pkg_check_modules(CPP_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()

add_library(httplib_dep INTERFACE)
if(CPP_HTTPLIB_FOUND)
    target_link_libraries(httplib_dep INTERFACE PkgConfig::CPP_HTTPLIB)
else()
    find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
    target_include_directories(httplib_dep SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
    if(WIN32)
        # Windows 10's socket calls (httplib asks for Vista's otherwise).
        # Windows keeps the first listen()'s backlog: the service's (ServiceServer::kBacklog).
        target_compile_definitions(httplib_dep INTERFACE _WIN32_WINNT=0x0A00 CPPHTTPLIB_LISTEN_BACKLOG=1024)
        target_link_libraries(httplib_dep INTERFACE ws2_32)
    endif()
endif()
find_package(Threads REQUIRED)
target_link_libraries(httplib_dep INTERFACE Threads::Threads)

find_file(MEDIATEKA_HTTPLIB_HEADER httplib.h
          HINTS ${HTTPLIB_INCLUDE_DIR} ${CPP_HTTPLIB_INCLUDEDIR} ${CPP_HTTPLIB_INCLUDE_DIRS}
          NO_CACHE NO_CMAKE_FIND_ROOT_PATH REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/HttplibVersion.cmake)
mediateka_check_httplib_version("${MEDIATEKA_HTTPLIB_HEADER}")

# ServiceServer (media-service/http/connections.*) overrides httplib's protected
# process_and_close_socket and relies on its request loop's internals, which change between
# releases: only the version it was written against is taken, and another one stops the build
# with what to review.
#
# Also a script, for the test of that stop: cmake -DHEADER=FILE -P HttplibVersion.cmake
set(MEDIATEKA_HTTPLIB_VERSION "0.11.4")

function(mediateka_check_httplib_version header)
    file(STRINGS "${header}" line REGEX "^#define CPPHTTPLIB_VERSION \"[^\"]*\"" LIMIT_COUNT 1)
    string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" version "${line}")
    if(NOT version STREQUAL MEDIATEKA_HTTPLIB_VERSION)
        if(version STREQUAL "")
            set(version "of no stated version")
        endif()
        message(FATAL_ERROR
            "cpp-httplib ${version} (${header}) is not ${MEDIATEKA_HTTPLIB_VERSION}, the version "
            "media-service's ServiceServer is written against. Review "
            "media-service/http/connections.h and connections.cpp (the override of "
            "process_and_close_socket, the request loop it copies, the keep-alive and read "
            "time-outs it relies on) against the new release, then change "
            "MEDIATEKA_HTTPLIB_VERSION in cmake/HttplibVersion.cmake.")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    mediateka_check_httplib_version("${HEADER}")
endif()

# whisper.cpp, the speech engine of media-service, built from the source that
# scripts/install-deps fetches into build/third_party/whisper.cpp (nothing of it is committed).
# Without it the service builds without an engine and says so. It is built before any
# sanitizer flag is set, and optimised in every build type: the tests transcribe with it.
set(MEDIATEKA_WHISPER_SOURCE "${CMAKE_SOURCE_DIR}/build/third_party/whisper.cpp" CACHE PATH
    "The source of whisper.cpp (1.9.1, with ggml)")

function(mediateka_add_whisper)
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW) # its option()s take the values set here
    set(BUILD_SHARED_LIBS OFF)
    set(WHISPER_BUILD_TESTS OFF)
    set(WHISPER_BUILD_EXAMPLES OFF)
    set(WHISPER_BUILD_SERVER OFF)
    set(WHISPER_ALL_WARNINGS OFF)
    set(GGML_ALL_WARNINGS OFF)
    set(GGML_CCACHE OFF)
    set(GGML_OPENMP OFF) # its own thread pool: no OpenMP runtime to carry (libgomp on Windows)
    set(CMAKE_C_FLAGS_DEBUG "-O3 -DNDEBUG")
    set(CMAKE_CXX_FLAGS_DEBUG "-O3 -DNDEBUG")
    if(NOT MSVC) # its warnings are its own
        string(APPEND CMAKE_C_FLAGS " -w")
        string(APPEND CMAKE_CXX_FLAGS " -w")
    endif()
    add_subdirectory("${MEDIATEKA_WHISPER_SOURCE}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL)
    if(WIN32)
        # MinGW-w64 10's headers lack the thread power-throttling call that ggml makes for
        # Windows 8 and later; it only keeps Windows 11 from parking the engine's cores.
        target_compile_definitions(ggml-cpu PRIVATE _WIN32_WINNT=0x0601)
    endif()
    # Its headers are not ours to warn about.
    foreach(target whisper ggml ggml-base)
        get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
        set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${includes}")
    endforeach()
endfunction()

if(EXISTS "${MEDIATEKA_WHISPER_SOURCE}/CMakeLists.txt")
    mediateka_add_whisper()
    set(MEDIATEKA_HAS_WHISPER ON)
    message(STATUS "Speech recognition: whisper.cpp from ${MEDIATEKA_WHISPER_SOURCE}")
else()
    set(MEDIATEKA_HAS_WHISPER OFF)
    message(STATUS "Speech recognition: none (no whisper.cpp in ${MEDIATEKA_WHISPER_SOURCE}; "
                   "scripts/install-deps fetches it): media-service builds without it")
endif()

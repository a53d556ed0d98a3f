# One INTERFACE target that carries the warnings and Qt strictness of every target.
add_library(project_options INTERFACE)

if(MSVC)
    target_compile_options(project_options INTERFACE /W4 /utf-8 /permissive-)
    if(MEDIATEKA_WERROR)
        target_compile_options(project_options INTERFACE /WX)
    endif()
else()
    target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                      -Wnon-virtual-dtor -Wold-style-cast
                                                      -Wconversion -Wsign-conversion
                                                      -Woverloaded-virtual -Wcast-qual)
    # GCC 12's flow warnings see through std::optional and QString only when optimising, and
    # then report members of engaged optionals and copies of short strings (GCC bugs 105562,
    # 105329): off in optimised builds, where they say nothing true of our code.
    target_compile_options(project_options INTERFACE
        $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-maybe-uninitialized;-Wno-restrict>)
    if(MEDIATEKA_WERROR)
        target_compile_options(project_options INTERFACE -Werror)
    endif()
endif()

# Every conversion between bytes and text says its encoding; strings are built in one go.
target_compile_definitions(project_options INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH)

# The test build checks the standard library's preconditions (bounds of operator[], front() of
# an empty container, ...).
if(MEDIATEKA_WERROR AND NOT MSVC)
    target_compile_definitions(project_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()

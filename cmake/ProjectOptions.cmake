# One INTERFACE target that carries the warnings and Qt strictness of every target.
add_library(project_options INTERFACE)

if(MSVC)
    target_compile_options(project_options INTERFACE /W4 /utf-8 /permissive-)
    if(MEDIATEKA_WERROR)
        target_compile_options(project_options INTERFACE /WX)
    endif()
else()
    target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                      -Wnon-virtual-dtor -Wold-style-cast)
    if(MEDIATEKA_WERROR)
        target_compile_options(project_options INTERFACE -Werror)
    endif()
endif()

target_compile_definitions(project_options INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH)

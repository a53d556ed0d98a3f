# The Windows resources of our executables: the icon drawn from the logo (16 to 256 pixels,
# the largest stored as PNG, as Windows keeps them), a version resource with the project's
# version and the product's Russian name, and a manifest (Windows 10 and 11, per-monitor DPI
# awareness, long paths, UTF-8 as the code page of narrow calls), compiled by MinGW's windres
# (the toolchain's CMAKE_RC_COMPILER).
#   mediateka_windows_resources(TARGET "file description")
if(NOT WIN32)
    function(mediateka_windows_resources)
    endfunction()
    return()
endif()
enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED) # Debian's librsvg2-bin
find_program(ICOTOOL icotool REQUIRED) # Debian's icoutils

set(iconFolder ${CMAKE_BINARY_DIR}/windows-icon)
set(windowsIcon ${iconFolder}/mediateka.ico)
set(iconLogo ${CMAKE_SOURCE_DIR}/app/assets/logo.svg)
set(iconSizes 16 20 24 32 40 48 64 128 256)
set(iconCommands)
set(iconPictures)
foreach(size IN LISTS iconSizes)
    set(picture ${iconFolder}/logo-${size}.png)
    list(APPEND iconCommands COMMAND ${RSVG_CONVERT} --width ${size} --height ${size}
         --output ${picture} ${iconLogo})
    if(size EQUAL 256)
        list(APPEND iconPictures --raw=${picture})
    else()
        list(APPEND iconPictures ${picture})
    endif()
endforeach()
file(MAKE_DIRECTORY ${iconFolder})
add_custom_command(OUTPUT ${windowsIcon}
    ${iconCommands}
    COMMAND ${ICOTOOL} --create --output=${windowsIcon} ${iconPictures}
    DEPENDS ${iconLogo}
    COMMENT "Drawing the Windows icon from the logo"
    VERBATIM)
add_custom_target(windows_icon DEPENDS ${windowsIcon})

function(mediateka_windows_resources resourceTarget resourceDescription)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${resourceTarget}-resources)
    set(resourceIcon ${windowsIcon})
    set(resourceManifest ${folder}/application.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/application.manifest.in
                   ${resourceManifest} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/resources.rc.in
                   ${folder}/resources.rc @ONLY)
    target_sources(${resourceTarget} PRIVATE ${folder}/resources.rc)
    set_source_files_properties(${folder}/resources.rc PROPERTIES
        OBJECT_DEPENDS "${windowsIcon};${resourceManifest}")
    add_dependencies(${resourceTarget} windows_icon)
endfunction()

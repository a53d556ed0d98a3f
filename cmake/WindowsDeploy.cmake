# The folder a Windows user unzips and starts, made by every build of the windows preset:
#   build/windows/deploy/Mediateka/       mediateka.exe, media-service.exe, the sample library,
#                                         the Qt and MinGW runtime DLLs and Qt's plugins
#   build/windows/mediateka-windows-x64.zip   that folder (the portable form)
# The DLLs are the ones the programs and plugins import, found by reading their import tables
# (cmake/deploy-windows.cmake), so that nothing outside the folder is needed.
set(windowsDeployFolder ${CMAKE_BINARY_DIR}/deploy/Mediateka)
set(windowsDeployZip ${CMAKE_BINARY_DIR}/mediateka-windows-x64.zip)
set(licenses
    /usr/share/doc/libqt6core6/copyright:Qt.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright:GCC-runtime.txt
    /usr/share/doc/mingw-w64-x86-64-dev/copyright:MinGW-w64-runtime.txt
    /usr/share/doc/fonts-dejavu-core/copyright:DejaVu-fonts.txt
    /usr/share/doc/libcpp-httplib-dev/copyright:cpp-httplib.txt
    /usr/share/doc/nlohmann-json3-dev/copyright:nlohmann-json.txt)
if(MEDIATEKA_HAS_WHISPER)
    list(APPEND licenses ${MEDIATEKA_WHISPER_SOURCE}/LICENSE:whisper.cpp.txt)
endif()
# Lists pass through the command line with their separators kept.
string(REPLACE ";" "$<SEMICOLON>" dllFolders "${windowsDllFolders}")
string(REPLACE ";" "$<SEMICOLON>" licenses "${licenses}")
file(GLOB_RECURSE libraryFiles CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/media-service/library/*)
add_custom_command(
    OUTPUT ${windowsDeployZip}
    COMMAND ${CMAKE_COMMAND}
        -DFOLDER=${windowsDeployFolder} -DZIP=${windowsDeployZip}
        -DPROGRAMS=$<TARGET_FILE:mediateka>$<SEMICOLON>$<TARGET_FILE:media-service>
        -DLIBRARY=${CMAKE_SOURCE_DIR}/media-service/library
        -DQT=${MEDIATEKA_WINDOWS_QT} -DDLL_FOLDERS=${dllFolders}
        -DOBJDUMP=${CMAKE_OBJDUMP} -DSTRIP=${CMAKE_STRIP} -DLICENSES=${licenses}
        -P ${CMAKE_SOURCE_DIR}/cmake/deploy-windows.cmake
    DEPENDS mediateka media-service ${CMAKE_SOURCE_DIR}/cmake/deploy-windows.cmake ${libraryFiles}
    COMMENT "Making the Windows folder and its zip"
    VERBATIM)
add_custom_target(windows_deploy ALL DEPENDS ${windowsDeployZip})

# The per-user installer of the same folder (Debian's NSIS), beside the zip:
#   build/windows/mediateka-setup-x64.exe
find_program(MAKENSIS makensis REQUIRED) # Debian's nsis
set(windowsInstaller ${CMAKE_BINARY_DIR}/mediateka-setup-x64.exe)
add_custom_command(
    OUTPUT ${windowsInstaller}
    COMMAND ${CMAKE_COMMAND}
        -DFOLDER=${windowsDeployFolder} -DINSTALLER=${windowsInstaller}
        -DVERSION=${PROJECT_VERSION} -DICON=${windowsIcon} -DMAKENSIS=${MAKENSIS}
        -P ${CMAKE_SOURCE_DIR}/cmake/installer-windows.cmake
    DEPENDS ${windowsDeployZip} ${CMAKE_SOURCE_DIR}/cmake/installer-windows.cmake
            ${CMAKE_SOURCE_DIR}/cmake/windows/installer.nsi
    COMMENT "Making the Windows installer"
    VERBATIM)
add_custom_target(windows_installer ALL DEPENDS ${windowsInstaller})

# Makes the per-user installer (cmake/windows/installer.nsi) from the folder the zip holds:
#   cmake -DFOLDER=... -DINSTALLER=...exe -DVERSION=1.2.3 -DICON=...ico -DMAKENSIS=...
#         -P installer-windows.cmake
# The uninstaller removes exactly the files installed: their list is written here.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${FOLDER} ${FOLDER}/*)
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${FOLDER} ${FOLDER}/*)
set(folders ${entries})
list(REMOVE_ITEM folders ${files})
list(SORT folders)
list(REVERSE folders) # a folder's subfolders before it
get_filename_component(work ${INSTALLER} DIRECTORY)
set(list ${work}/installed-files.nsh)
set(text "")
foreach(file IN LISTS files)
    string(REPLACE "/" "\\" file "${file}")
    string(APPEND text "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" folder "${folder}")
    string(APPEND text "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${list} "${text}")

file(REMOVE ${INSTALLER})
execute_process(
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION} -DSOURCE=${FOLDER}
            -DFILES=${list} -DICON=${ICON} -DOUTFILE=${INSTALLER}
            ${CMAKE_CURRENT_LIST_DIR}/windows/installer.nsi
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "makensis failed (${status})")
endif()

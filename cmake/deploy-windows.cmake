# Run by the windows_deploy target (cmake/WindowsDeploy.cmake) as cmake -P, with
#   FOLDER      the folder to make, afresh
#   ZIP         the zip of it to make; the folder is its one top folder
#   PROGRAMS    mediateka.exe and media-service.exe
#   LIBRARY     the sample library, served from the folder "library" beside media-service.exe
#   QT          the Windows Qt: its plugins are taken from QT/plugins
#   DLL_FOLDERS where the DLLs the programs import are looked for (Qt's bin, MinGW's runtime)
#   OBJDUMP     the MinGW objdump, which reads the import tables
#   STRIP       the MinGW strip: the folder's programs and DLLs lose their symbol tables
#   LICENSES    source:name pairs, copied into licenses/
cmake_minimum_required(VERSION 3.21)

# Qt's plugins that the application loads: its window system (and the offscreen one, with
# which the folder is tested), the Windows style, and the picture formats of thumbnails.
set(plugins
    platforms/qwindows.dll
    platforms/qoffscreen.dll
    styles/qwindowsvistastyle.dll
    imageformats/qjpeg.dll)

file(REMOVE_RECURSE ${FOLDER})
file(REMOVE ${ZIP})
file(MAKE_DIRECTORY ${FOLDER}/assets) # the application keeps its two JSON files there
file(COPY ${PROGRAMS} DESTINATION ${FOLDER})
file(COPY ${LIBRARY}/ DESTINATION ${FOLDER}/library)

set(pluginFiles "")
foreach(plugin IN LISTS plugins)
    get_filename_component(kind ${plugin} DIRECTORY)
    file(COPY ${QT}/plugins/${plugin} DESTINATION ${FOLDER}/${kind})
    list(APPEND pluginFiles ${QT}/plugins/${plugin})
endforeach()

# The DLLs imported, and the ones they import, found in DLL_FOLDERS. Names in import tables
# need not have the file's case (Windows does not care, this file system does), so each folder's
# files are listed once and matched without regard to case. (CMake's GET_RUNTIME_DEPENDENCIES
# makes every name lower case and then finds nothing here.)
set(known "")
foreach(folder IN LISTS DLL_FOLDERS)
    file(GLOB dlls ${folder}/*.dll)
    foreach(dll IN LISTS dlls)
        get_filename_component(name ${dll} NAME)
        string(TOLOWER ${name} key)
        if(NOT DEFINED found_${key})
            set(found_${key} ${dll})
        endif()
    endforeach()
endforeach()
set(pending ${PROGRAMS} ${pluginFiles})
set(seen "")
set(copied "")
while(pending)
    list(POP_FRONT pending file)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "deploy: ${OBJDUMP} could not read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
    foreach(import IN LISTS imports)
        string(REGEX REPLACE "^DLL Name: " "" name "${import}")
        string(STRIP "${name}" name)
        string(TOLOWER "${name}" key)
        if(key IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${key})
        if(DEFINED found_${key})
            list(APPEND copied ${found_${key}})
            list(APPEND pending ${found_${key}})
        elseif(key MATCHES "^(qt6|lib)")
            # Not Windows' own (kernel32, user32, ws2_32, ...): it would be missing on a
            # user's computer.
            message(FATAL_ERROR "deploy: ${name}, imported by ${file}, is not in ${DLL_FOLDERS}")
        endif()
    endforeach()
endwhile()
file(COPY ${copied} DESTINATION ${FOLDER})

# What a user runs needs no symbols; the runtime DLLs come with theirs (libstdc++: 23 MB of 24).
file(GLOB_RECURSE binaries ${FOLDER}/*.exe ${FOLDER}/*.dll)
execute_process(COMMAND ${STRIP} --strip-unneeded ${binaries} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "deploy: ${STRIP} failed")
endif()

foreach(pair IN LISTS LICENSES)
    string(REGEX MATCH "^(.*):([^:]*)$" matched ${pair})
    configure_file(${CMAKE_MATCH_1} ${FOLDER}/licenses/${CMAKE_MATCH_2} COPYONLY)
endforeach()
file(WRITE ${FOLDER}/README.txt
"Медиатека для Windows

Запустите mediateka.exe. Приложение само запускает media-service.exe, который лежит рядом
(библиотека примеров из папки library), и останавливает его, когда окно закрывается.
Скачанные видео и аудио попадают в папку «Загрузки». Список просмотренного и последние
результаты поиска хранятся в папке assets той папки, из которой запущено приложение (рабочей
папки): у распакованной папки это assets рядом с mediateka.exe, поэтому запускайте
mediateka.exe из неё (двойным щелчком или ярлыком с полем «Рабочая папка», указывающим на
неё). Если в рабочей папке нет assets, приложение скажет об этом при запуске и назовёт папку.

Установщик mediateka-setup-x64.exe ставит ту же программу для одного пользователя, без прав
администратора, в %LOCALAPPDATA%\\Programs\\Mediateka; его ярлык в меню «Пуск» запускает её в
папке данных %LOCALAPPDATA%\\Mediateka (там assets). Удаление программы оставляет историю,
результаты и «Загрузки».

Для папки с собственными видео или для YouTube запустите media-service.exe сами
(media-service.exe --help), а затем mediateka.exe. ffmpeg.exe и yt-dlp.exe ищутся рядом с
media-service.exe и в PATH.
")

get_filename_component(parent ${FOLDER} DIRECTORY)
get_filename_component(top ${FOLDER} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${top}
                WORKING_DIRECTORY ${parent} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "deploy: could not make ${ZIP}")
endif()

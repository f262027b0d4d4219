# Checks that the code keeps the library graph the README draws: every
# library links exactly the libraries the graph gives it, and no source file
# includes from a folder that its library does not depend on.
#
# cmake -DREADME=... -DSOURCE_DIR=... -DLINKS_DIR=... -P CheckLayers.cmake
# LINKS_DIR holds one file per library, <folder>.links, with the libraries it
# links as the build has them (written at configure time).

cmake_minimum_required(VERSION 3.25)

file(READ "${README}" readme)
string(REGEX MATCH "```text\n# library graph[^`]*```" block "${readme}")
if(NOT block)
    message(FATAL_ERROR "The README has no library graph (a ```text block starting with '# library graph').")
endif()
string(REPLACE ";" "," block "${block}")
string(REPLACE "\n" ";" lines "${block}")

set(folders)
foreach(line IN LISTS lines)
    if(line MATCHES "^([a-z]+) +-> *(.*)$")
        set(folder "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "\\(.*\\)" "" deps "${CMAKE_MATCH_2}")
        string(STRIP "${deps}" deps)
        string(REGEX REPLACE " +" ";" deps "${deps}")
        list(APPEND folders ${folder})
        set(graph_${folder} ${deps})
    endif()
endforeach()

set(failures)

# Every folder under src/ is in the graph, and the graph names no other.
file(GLOB children RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(actual_folders)
foreach(child IN LISTS children)
    if(IS_DIRECTORY "${SOURCE_DIR}/${child}")
        list(APPEND actual_folders ${child})
    endif()
endforeach()
list(SORT actual_folders)
set(drawn ${folders})
list(SORT drawn)
if(NOT "${actual_folders}" STREQUAL "${drawn}")
    list(APPEND failures "folders under src/ (${actual_folders}) differ from the graph's (${drawn})")
endif()

foreach(folder IN LISTS folders)
    set(allowed ${folder} ${graph_${folder}})

    # Includes: "other/File.h" only from folders the graph allows.
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
        foreach(inc IN LISTS includes)
            string(REGEX REPLACE "^#include \"([a-z]+)/.*$" "\\1" target_folder "${inc}")
            if(NOT target_folder IN_LIST allowed)
                file(RELATIVE_PATH rel "${SOURCE_DIR}" "${source}")
                list(APPEND failures "src/${rel} includes from ${target_folder}/, which ${folder} does not depend on")
            endif()
        endforeach()
    endforeach()

    # Links: exactly the libraries of the graph.
    set(links_file "${LINKS_DIR}/${folder}.links")
    if(NOT EXISTS "${links_file}")
        list(APPEND failures "${folder}: the build has no library vardenix_${folder}")
        continue()
    endif()
    file(READ "${links_file}" links)
    string(STRIP "${links}" links)
    set(linked)
    foreach(lib IN LISTS links)
        if(lib MATCHES "^vardenix_([a-z]+)$")
            list(APPEND linked ${CMAKE_MATCH_1})
        endif()
    endforeach()
    list(SORT linked)
    set(expected ${graph_${folder}})
    list(SORT expected)
    if(NOT "${linked}" STREQUAL "${expected}")
        list(APPEND failures "vardenix_${folder} links (${linked}) but the graph says (${expected})")
    endif()
endforeach()

# Qt's file classes turn a name that is not UTF-8 into another name: they
# serve the Qt platform layer (dialogs, settings) and the window's reading of
# the application's own files only. Every product path goes to the system
# through paths/FileSystem.h.
set(qt_file_classes "(^|[^A-Za-z0-9_])Q(File|FileInfo|Dir|DirIterator|SaveFile|TemporaryFile|FileSystemWatcher|StorageInfo|LockFile|FileDevice)([^A-Za-z0-9_]|$)")
set(own_file_readers app/AppFiles.cpp app/CursorFile.cpp app/Skin.cpp app/Splash.cpp)
file(GLOB_RECURSE all_sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(rel IN LISTS all_sources)
    if(rel MATCHES "^qtplatform/" OR rel IN_LIST own_file_readers)
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${rel}" uses REGEX "${qt_file_classes}")
    foreach(use IN LISTS uses)
        if(NOT use MATCHES "^[ \t]*//")
            string(STRIP "${use}" use)
            string(REPLACE ";" "," use "${use}")
            list(APPEND failures "src/${rel} uses a Qt file class on a product path (${use}); use paths/FileSystem.h")
        endif()
    endforeach()
endforeach()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "The code and the README's library graph disagree:\n  ${text}")
endif()
list(LENGTH folders count)
message(STATUS "Library graph holds: ${count} libraries, links and includes as drawn; Qt's file classes only where they belong.")

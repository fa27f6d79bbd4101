# One library per source folder. Each library sees its own folder and the folders of the
# libraries it links, under their usual names ("accounts/Session.h"), through an include root
# of its own in the build tree that holds only its folder; nothing exports the whole source
# tree. tollvane_check_folder_includes() then refuses, at configure time, a folder that
# includes a header of a folder its library does not link directly.
#
#   tollvane_folder_library(NAME FOLDER [INTERFACE] [PUBLIC deps...] [PRIVATE deps...]
#                           [SOURCES files...])
# FOLDER is relative to the project's root (src/accounts, companions/common).

function(tollvane_folder_library name folder)
    cmake_parse_arguments(arg "INTERFACE" "" "PUBLIC;PRIVATE;SOURCES" ${ARGN})
    # src/accounts is included as "accounts/..."; companions/common as "common/..." would
    # clash, so companions' folders are reached by their full path below companions/.
    string(REGEX REPLACE "^src/" "" include_name "${folder}")
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    get_filename_component(parent "${root}/${include_name}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(NOT EXISTS "${root}/${include_name}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${include_name}" SYMBOLIC)
    endif()
    if(arg_INTERFACE)
        add_library(${name} INTERFACE ${arg_SOURCES})
        target_include_directories(${name} INTERFACE ${root})
        target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
    else()
        add_library(${name} STATIC ${arg_SOURCES})
        target_include_directories(${name} PUBLIC ${root})
        target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE} tollvane_warnings)
    endif()
    set_property(GLOBAL APPEND PROPERTY TOLLVANE_FOLDER_LIBRARIES ${name})
    set_property(GLOBAL PROPERTY TOLLVANE_FOLDER_OF_${name} "${folder}")
    set_property(GLOBAL PROPERTY TOLLVANE_LIBRARY_OF_${include_name} ${name})
    set_property(GLOBAL PROPERTY TOLLVANE_LINKS_OF_${name} ${arg_PUBLIC} ${arg_PRIVATE})
endfunction()

# Checks every folder library, and the executables given as TARGET=FOLDER pairs (their links
# read from LINK_LIBRARIES).
function(tollvane_check_folder_includes)
    get_property(names GLOBAL PROPERTY TOLLVANE_FOLDER_LIBRARIES)
    foreach(pair IN LISTS ARGN)
        string(REPLACE "=" ";" parts "${pair}")
        list(GET parts 0 name)
        list(GET parts 1 folder)
        get_target_property(links ${name} LINK_LIBRARIES)
        set_property(GLOBAL PROPERTY TOLLVANE_FOLDER_OF_${name} "${folder}")
        set_property(GLOBAL PROPERTY TOLLVANE_LINKS_OF_${name} ${links})
        list(APPEND names ${name})
    endforeach()
    set(failures)
    foreach(name IN LISTS names)
        get_property(folder GLOBAL PROPERTY TOLLVANE_FOLDER_OF_${name})
        get_property(links GLOBAL PROPERTY TOLLVANE_LINKS_OF_${name})
        string(REGEX REPLACE "^src/" "" own "${folder}")
        file(GLOB files "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
        foreach(file IN LISTS files)
            file(STRINGS "${file}" lines REGEX "^#include \"[a-z0-9_/-]+/[A-Za-z0-9_]+\\.h\"")
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^#include \"(.+)/[A-Za-z0-9_]+\\.h\".*" "\\1" included "${line}")
                if(included STREQUAL own)
                    continue()
                endif()
                get_property(owner GLOBAL PROPERTY TOLLVANE_LIBRARY_OF_${included})
                if(NOT owner)
                    continue() # not one of our folders
                endif()
                if(NOT owner IN_LIST links)
                    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${file}")
                    list(APPEND failures "${shown} includes ${included}/, but ${name} does not link ${owner}")
                endif()
            endforeach()
        endforeach()
    endforeach()
    if(failures)
        list(REMOVE_DUPLICATES failures)
        list(JOIN failures "\n  " text)
        message(FATAL_ERROR "Includes that cross the library graph:\n  ${text}")
    endif()
endfunction()

# Runs at install time (from deploy/CMakeLists.txt), when the prefix is final.

set(TOLLVANE_PROGRAMS_PATH "${CMAKE_INSTALL_PREFIX}/${TOLLVANE_PROGRAM_DIR}")
cmake_path(NORMAL_PATH TOLLVANE_PROGRAMS_PATH)
string(REGEX REPLACE "(.)/$" "\\1" TOLLVANE_PROGRAMS_PATH "${TOLLVANE_PROGRAMS_PATH}")

# An administrator's settings file is never replaced; a new one is for its owner only.
if(TOLLVANE_INSTALL_SETTINGS)
    set(settings_file "$ENV{DESTDIR}${TOLLVANE_PROGRAMS_PATH}/tollvane.ini")
    if(EXISTS "${settings_file}")
        message(STATUS "Keeping: ${settings_file}")
    else()
        file(INSTALL "${default_settings}" DESTINATION "${TOLLVANE_PROGRAMS_PATH}"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
endif()

# Files that name the programs' folder (@TOLLVANE_PROGRAMS_PATH@) are filled in here.
macro(install_configured relative destination)
    configure_file("${deploy_source}/${relative}" "${deploy_staging}/${relative}" @ONLY)
    file(INSTALL "${deploy_staging}/${relative}" DESTINATION "${destination}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endmacro()

foreach(relative IN LISTS system_files)
    get_filename_component(folder "${relative}" DIRECTORY)
    install_configured("system/${relative}" "${CMAKE_INSTALL_PREFIX}/${TOLLVANE_DATA_DIR}/system/${folder}")
endforeach()
foreach(relative IN LISTS hardening_files)
    get_filename_component(folder "${relative}" DIRECTORY)
    install_configured("hardening/${relative}" "${CMAKE_INSTALL_PREFIX}/${TOLLVANE_DATA_DIR}/hardening/${folder}")
endforeach()
foreach(relative IN LISTS data_files)
    install_configured("${relative}" "${CMAKE_INSTALL_PREFIX}/${TOLLVANE_DATA_DIR}")
endforeach()

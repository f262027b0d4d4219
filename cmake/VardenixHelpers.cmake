# Shared build settings for every Vardenix target.

function(vardenix_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
        -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual)
    # Hardened as Debian builds its packages: checked string and memory
    # calls (they need optimisation) and a read-only relocation table.
    target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2> -fstack-protector-strong)
    target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now)
    if(VARDENIX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
        QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
endfunction()

# A subsystem library: static, warnings on, its folder on the include path of
# everything that links it (headers are included as "lists/ListView.h").
function(vardenix_add_library name)
    add_library(${name} STATIC ${ARGN})
    vardenix_set_warnings(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Optional application files live under appfiles/<Folder> and are copied
# beside the executable at build time (so a fresh build runs at once) and
# installed in share/vardenix/, where an installed program looks for them. Call once per folder, e.g. vardenix_add_app_folder(Samples).
function(vardenix_add_app_folder folder)
    set(src_root ${PROJECT_SOURCE_DIR}/appfiles/${folder})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${src_root} ${src_root}/*)
    set(outputs)
    foreach(f IN LISTS files)
        set(out ${VARDENIX_APP_DIR}/${folder}/${f})
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src_root}/${f} ${out}
            DEPENDS ${src_root}/${f}
            COMMENT "Copying ${folder}/${f} beside the executable")
        list(APPEND outputs ${out})
    endforeach()
    add_custom_target(appfolder_${folder} ALL DEPENDS ${outputs})
    install(DIRECTORY ${src_root}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vardenix/${folder})
endfunction()

# Every test goes through here: offscreen platform, fixed locale, a time limit,
# and a settings folder of its own so that no test touches the user's.
function(vardenix_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    vardenix_set_warnings(${name})
    target_link_libraries(${name} PRIVATE Qt6::Test vardenix_testsupport ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-config;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

# One optional file at the top of appfiles/, copied beside the executable.
function(vardenix_add_app_file name)
    set(src ${PROJECT_SOURCE_DIR}/appfiles/${name})
    set(out ${VARDENIX_APP_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${out}
        DEPENDS ${src}
        COMMENT "Copying ${name} beside the executable")
    string(MAKE_C_IDENTIFIER ${name} id)
    add_custom_target(appfile_${id} ALL DEPENDS ${out})
    install(FILES ${src} DESTINATION ${CMAKE_INSTALL_DATADIR}/vardenix)
endfunction()

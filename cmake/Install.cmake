# What an installed Vardenix puts where, as the Filesystem Hierarchy Standard
# has it: executables alone in bin/, the application's files in
# share/vardenix/, and what a desktop needs to know it.

set(VARDENIX_APP_ID example.vardenix.Vardenix)
set(data_dir ${PROJECT_SOURCE_DIR}/data)

# The desktop entry, the AppStream metadata and the icon.
install(FILES ${data_dir}/${VARDENIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${data_dir}/${VARDENIX_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${VARDENIX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VARDENIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data_dir}/icons/vardenix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VARDENIX_APP_ID}.svg)
foreach(size IN LISTS VARDENIX_ICON_SIZES)
    install(FILES ${PROJECT_BINARY_DIR}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${VARDENIX_APP_ID}.png)
endforeach()

# Manual pages and the package changelog, compressed as Debian wants them.
set(compressed)
foreach(source IN ITEMS doc/vardenix.1 doc/vardenix-check.1 data/changelog)
    get_filename_component(name ${source} NAME)
    set(out ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
        COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${out}
        DEPENDS ${PROJECT_SOURCE_DIR}/${source}
        COMMENT "Compressing ${name}")
    list(APPEND compressed ${out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/compressed/vardenix.1.gz ${PROJECT_BINARY_DIR}/compressed/vardenix-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/compressed/changelog.gz ${data_dir}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vardenix)

# GitHub's problem matcher for the compiler lines (a workflow adds it with
# "::add-matcher::").
install(FILES ${data_dir}/github/vardenix-problem-matcher.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vardenix)

# Shell completion for vardenix-check.
install(FILES ${data_dir}/completions/vardenix-check.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vardenix-check)
install(FILES ${data_dir}/completions/_vardenix-check DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${data_dir}/completions/vardenix-check.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

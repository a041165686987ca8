# The installed form on Linux, beside the program and its resource folder (app/): the command line
# when it is built, the desktop entry, the theme icons, the AppStream metadata, the manual pages and
# the documents; then the Debian package that CPack builds from that tree (`make package`).
include(GNUInstallDirs)

set(QUILLVANE_APP_ID org.torvell.Quillvane)

if(TARGET quillvane-cli)
    install(TARGETS quillvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(NOT WIN32)
    set(linux_dir ${PROJECT_SOURCE_DIR}/resources/linux)
    install(FILES ${linux_dir}/${QUILLVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${linux_dir}/${QUILLVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size IN ITEMS 16 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/hicolor/${size}x${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${QUILLVANE_APP_ID}.png)
    endforeach()
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icon.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUILLVANE_APP_ID}.svg)

    # Manual pages and the change log are installed compressed, reproducibly (no name or time inside).
    file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/*.1)
    set(compressed)
    foreach(source IN LISTS man_pages ITEMS ${linux_dir}/changelog)
        get_filename_component(name ${source} NAME)
        set(output ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
            COMMAND gzip -9 -n -c ${source} > ${output}
            DEPENDS ${source} VERBATIM)
        list(APPEND compressed ${output})
        if(source IN_LIST man_pages)
            install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endforeach()
    add_custom_target(quillvane_compressed_docs ALL DEPENDS ${compressed})

    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quillvane)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${linux_dir}/copyright DESTINATION ${doc_dir})
    install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${doc_dir})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillvane Developers <quillvane@torvell.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as a plug-in, so invisible to the shared-library scan: the SVG reader of the check-box images.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "encrypt every file of a folder in place, and decrypt it again
Quillvane encrypts, in place, every file of a folder tree you pick, and
decrypts it again. Each file becomes one self-contained, authenticated
container; the key comes from a password stretched with Argon2id or from a
32-byte key file. The content is an AES-256-GCM chunk stream closed by a
BLAKE2s digest and an HMAC, so tampering, reordering, truncation and
extension are all detected. Every output is written to a temporary file,
forced to disk and published by one atomic rename.")
include(CPack)

# Install layout and the Debian package: the program in sbin, the image
# builder in bin, the man pages, the documents in share/doc/vesk, the bundled
# example hosts, the bash completion and the metrics timer.
include(GNUInstallDirs)

# As Debian has them: man pages, the changelog and the longer documents
# compressed with gzip -9n (no name or time in the header), the copyright
# file as it is. The compressed files are made with the program, so that a
# build of the program alone can be installed.
find_program(GZIP gzip REQUIRED)
set(VESK_GZIP_DIR ${CMAKE_BINARY_DIR}/gzipped)
set(VESK_GZIPPED)
function(vesk_gzip source name)
  set(out ${VESK_GZIP_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_GZIP_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${VESK_GZIP_DIR}/${name}
    COMMAND ${GZIP} -9nf ${VESK_GZIP_DIR}/${name}
    DEPENDS ${source} VERBATIM)
  set(VESK_GZIPPED ${VESK_GZIPPED} ${out} PARENT_SCOPE)
endfunction()
vesk_gzip(${CMAKE_SOURCE_DIR}/man/vesk.8 vesk.8)
vesk_gzip(${CMAKE_SOURCE_DIR}/man/vesk-mkimage.1 vesk-mkimage.1)
vesk_gzip(${CMAKE_SOURCE_DIR}/doc/changelog changelog)
vesk_gzip(${CMAKE_SOURCE_DIR}/README.md README.md)
vesk_gzip(${CMAKE_SOURCE_DIR}/tools/README.md vesk-mkimage.md)
add_custom_target(vesk_docs ALL DEPENDS ${VESK_GZIPPED})
add_dependencies(vesk vesk_docs)

install(TARGETS vesk RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/mkimage
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vesk-mkimage)
# The layouts it reads, where it looks for them from the bin directory.
install(FILES ${CMAKE_SOURCE_DIR}/tools/layouts.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk RENAME mkimage-layouts.json)
install(FILES ${VESK_GZIP_DIR}/vesk.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${VESK_GZIP_DIR}/vesk-mkimage.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The changelog of a package that is its own upstream is changelog.gz; the
# image builder's description language is tools/README.md of the source.
install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright ${VESK_GZIP_DIR}/changelog.gz ${VESK_GZIP_DIR}/README.md.gz
              ${VESK_GZIP_DIR}/vesk-mkimage.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/completion/vesk.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vesk)
install(FILES ${CMAKE_SOURCE_DIR}/doc/vesk.schema.json ${CMAKE_SOURCE_DIR}/doc/vesk-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk)
# The metrics timer and its service, installed and left disabled; the service
# names the program where this install puts it (the prefix of the install, or
# of the package, is known only when the install runs).
install(FILES ${CMAKE_SOURCE_DIR}/systemd/vesk-metrics.timer DESTINATION lib/systemd/system)
install(CODE "
  set(VESK_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/vesk-metrics.service.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/vesk-metrics.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/vesk-metrics.service\")
")
# The example images keep their links and the modes of their host commands.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk/examples
        USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk developers")
set(CPACK_PACKAGE_CONTACT "vesk developers <vesk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "storage inventory and drive-bay mapping tool")
set(CPACK_PACKAGE_DESCRIPTION "vesk lists every disk of a storage server with its identity, \
temperature, label and health, and places each disk in its physical drive bay.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The image builder is a Python 3 program.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
# The maintainer scripts: removing the package stops and disables the
# metrics timer, purging deletes the metrics file (init-system-helpers, which
# they use, is essential).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/debian/postinst ${CMAKE_SOURCE_DIR}/debian/prerm ${CMAKE_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

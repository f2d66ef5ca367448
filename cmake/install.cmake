# Install layout and the Debian package: the program in sbin, the image
# builder in bin, the man pages, the bundled example hosts, the bash
# completion and the metrics timer.
include(GNUInstallDirs)

install(TARGETS vesk RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/mkimage
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vesk-mkimage)
install(FILES ${CMAKE_SOURCE_DIR}/man/vesk.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/man/vesk-mkimage.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
include(CPack)

# The Debian package: `cpack --config <build>/CPackConfig.cmake` after a build
# (scripts/package.sh). It holds what `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrad)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "syslog server and live viewer for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "veltrad receives syslog over UDP, shows every line as it arrives in a small window or a\n"
    "tray icon, and appends everything to one log file per day. It also runs as a hardened\n"
    "system service (veltrad.service, installed but not enabled) that keeps the day files in\n"
    "/var/log/veltrad for the group adm. pondrel, a small sender, sends test lines.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "veltrad developers <veltrad@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries from the binaries (dpkg-shlibdeps), setcap and adduser for
# postinst, and OpenSSL, which Qt loads at run time for TLS.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser, libssl3")

set(VELTRAD_INSTALLED_RECEIVER ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/veltrad/veltrad_rp)
set(VELTRAD_INSTALLED_SERVER ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veltrad)
configure_file(${CMAKE_CURRENT_LIST_DIR}/postinst.in ${PROJECT_BINARY_DIR}/packaging/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/packaging/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm
    ${CMAKE_CURRENT_LIST_DIR}/conffiles)

# The system service and the user unit (installed, never enabled by the
# package), and the service's settings, a conffile. Absolute places: units
# and /etc are where systemd and dpkg look, whatever the prefix.
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/veltrad.service.in ${PROJECT_BINARY_DIR}/packaging/system/veltrad.service
               @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/veltrad-user.service.in
               ${PROJECT_BINARY_DIR}/packaging/user/veltrad.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/system/veltrad.service DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_BINARY_DIR}/packaging/user/veltrad.service DESTINATION /usr/lib/systemd/user)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/veltrad.ini DESTINATION /etc/veltrad)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

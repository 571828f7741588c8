# Where `cmake --install` puts things, and the packages CPack makes of them (scripts/package.sh):
#   POSIX:   PREFIX/bin/send, PREFIX/bin/send-dkim-keygen, the bash completion, and
#            PREFIX/share/doc/parlendo-send/ (README, examples, copyright, changelog);
#            `cpack -G DEB` makes parlendo-send_<version>_<arch>.deb of it.
#   Windows: SEND.EXE, README-Windows.txt, README.md and examples\ at the top of the tree;
#            `cpack -G ZIP` makes SEND-<version>-win64.zip of it.
# The manual page is installed by docs/CMakeLists.txt. The files come from packaging/.
include(GNUInstallDirs)

set(SEND_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
# Debian names the documentation folder after the package, not after the CMake project.
set(SEND_PACKAGE_NAME parlendo-send)
set(SEND_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${SEND_PACKAGE_NAME}")
# Whatever the umask of the machine that builds the package (Debian policy section 10.9).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME ${SEND_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Parlendo")
set(CPACK_PACKAGE_CONTACT "Parlendo SEND maintainers <send@parlendo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sending engine of the Parlendo mailing-list manager")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  # README-Windows.txt with the version in it and the line ends Notepad expects.
  configure_file("${SEND_PACKAGING_DIR}/README-Windows.txt"
    "${PROJECT_BINARY_DIR}/README-Windows.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README-Windows.txt" "${PROJECT_SOURCE_DIR}/README.md"
    DESTINATION .)
  install(FILES "${SEND_PACKAGING_DIR}/examples/news.list" DESTINATION examples)
  install(FILES "${PROJECT_SOURCE_DIR}/tools/demo_data.py"
    "${SEND_PACKAGING_DIR}/examples/demo/README" DESTINATION examples/demo)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "SEND-${PROJECT_VERSION}-win64")
else()
  install(FILES "${SEND_PACKAGING_DIR}/bash-completion/send"
    "${SEND_PACKAGING_DIR}/bash-completion/parlendo"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${SEND_PACKAGING_DIR}/debian/copyright"
    DESTINATION "${SEND_DOC_DIR}")
  # changelog.Debian.gz: compressed without a name or time stamp (gzip -n), so the package is
  # the same from one build to the next.
  set(changelog "${SEND_PACKAGING_DIR}/debian/changelog")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  find_program(GZIP_PROGRAM gzip REQUIRED)
  execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -c "${changelog}"
    OUTPUT_FILE "${PROJECT_BINARY_DIR}/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${PROJECT_BINARY_DIR}/changelog.Debian.gz" DESTINATION "${SEND_DOC_DIR}")
  install(FILES "${SEND_PACKAGING_DIR}/examples/news.list"
    "${SEND_PACKAGING_DIR}/examples/Parlendo.ini"
    "${SEND_PACKAGING_DIR}/examples/parlendo-send@.service"
    "${SEND_PACKAGING_DIR}/examples/parlendo-send@.timer"
    "${SEND_PACKAGING_DIR}/examples/parlendo-send.cron"
    "${SEND_PACKAGING_DIR}/examples/parlendo-serve.service"
    "${SEND_PACKAGING_DIR}/examples/parlendo-serve.nginx"
    DESTINATION "${SEND_DOC_DIR}/examples")
  install(FILES "${PROJECT_SOURCE_DIR}/tools/demo_data.py"
    "${SEND_PACKAGING_DIR}/examples/demo/make-demo.sh"
    "${SEND_PACKAGING_DIR}/examples/demo/README"
    DESTINATION "${SEND_DOC_DIR}/examples/demo")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: what dpkg-shlibdeps finds the program linked against.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The ODBC drivers of the two data sources the program is tested with (the member table).
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The manual pages go into the package compressed.
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake")
  set(CPACK_PACKAGE_DESCRIPTION
    "The Parlendo mailing-list manager prepares a send job in its data\n"
    "directory; send takes the pending members of the job's list from an ODBC\n"
    "data source (SQLite or PostgreSQL), sends each one a personalised MIME\n"
    "message over SMTP (STARTTLS or TLS, SASL and OAuth 2.0 logins, DKIM\n"
    "signing, one-click unsubscription), records every outcome, and resumes\n"
    "an interrupted job without sending twice.\n"
    "\n"
    "This package holds the send program, send-dkim-keygen (a DKIM key pair\n"
    "and its DNS record), the bash completion, the manual pages and examples:\n"
    "a list file with every optional key, a systemd service and timer and a\n"
    "cron line that resume waiting jobs, and a demo data set.")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
endif()

include(CPack)

# What the Linux build installs, and the Debian package of it (make package):
# vantrel, its man page (made by help2man from vantrel --help-all, every
# command's options, with the sections of tools/man/vantrel.h2m, when the
# package is made: target vantrel_man), its bash completion, the README and
# the guides (docs/), and the licence as Debian's machine-readable copyright file.
# `cmake --install BUILD --prefix P` puts them under P; the package under /usr.
include(GNUInstallDirs)

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(VANTREL_HELP2MAN help2man)
set(VANTREL_MAN_PAGE ${CMAKE_BINARY_DIR}/man/vantrel.1)
if(VANTREL_HELP2MAN)
  add_custom_command(OUTPUT ${VANTREL_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${VANTREL_HELP2MAN} --no-info --help-option=--help-all
            --include ${PROJECT_SOURCE_DIR}/tools/man/vantrel.h2m --output ${VANTREL_MAN_PAGE} $<TARGET_FILE:vantrel>
    COMMAND gzip -9nf ${VANTREL_MAN_PAGE}
    DEPENDS vantrel ${PROJECT_SOURCE_DIR}/tools/man/vantrel.h2m
    COMMENT "Making the man page from vantrel --help-all"
    VERBATIM)
  add_custom_target(vantrel_man DEPENDS ${VANTREL_MAN_PAGE}.gz)
else()
  add_custom_target(vantrel_man COMMAND ${CMAKE_COMMAND} -E echo "help2man is needed to make the man page"
                                COMMAND ${CMAKE_COMMAND} -E false)
endif()
# Installed when it was made (tools/package.sh makes it first).
install(FILES ${VANTREL_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel/docs)
install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/vantrel
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The copyright file in Debian's machine-readable format
# (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/), its
# licence text LICENSE's permission and disclaimer: each line indented by one
# space, an empty line as " .".
set(VANTREL_CONTACT "Vantrel maintainers <maintainers@vantrel.invalid>")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" permission_at)
string(SUBSTRING "${licence}" ${permission_at} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Vantrel
Upstream-Contact: ${VANTREL_CONTACT}

Files: *
Copyright: The Vantrel developers
License: Expat

License: Expat
 ${licence_text}
")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantrel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "assembles the data partition of a Wii disc as one plain image file")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vantrel joins the pieces of a Wii disc's data partition (its header, boot.bin,\n"
    "bi2.bin, the apploader, main.dol and a directory tree) into one plain partition\n"
    "image, and wraps it into whole disc images that the emulator and the disc tools\n"
    "open. It also inspects, lists, extracts and verifies such images.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${VANTREL_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries vantrel links (libcrypto, the C++ runtime), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The packages made and checked: this build, the two Windows builds beside
# it (the Makefile's layout), the zip and the package unpacked and run.
set(VANTREL_WIN_BUILD ${CMAKE_BINARY_DIR}/../win CACHE PATH "The dialog program's build, for the packages")
set(VANTREL_WIN64_BUILD ${CMAKE_BINARY_DIR}/../win64 CACHE PATH "The Windows command line's build, for the packages")
add_test(NAME package
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/run.sh ${CMAKE_BINARY_DIR} ${VANTREL_WIN_BUILD}
               ${VANTREL_WIN64_BUILD} ${CMAKE_BINARY_DIR}/../package)
set_tests_properties(package PROPERTIES LABELS package TIMEOUT 600)

# The Debian packages: `tools/dev.sh package` (cpack -G DEB in the release build) makes two, one per
# install component:
#   quorvel           the program, its plug-ins, libshellwick.so with shellwick-share, the launchers
#                     of Dolphin and Nemo, the desktop's files;
#   quorvel-nautilus  the Nautilus extension, which alone needs Nautilus's library.
# Each package's dependencies are found from its own binaries by dpkg-shlibdeps, so the program's
# package depends on what the program and the libraries it loads link, and nothing of Nautilus.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <dev@quorvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Share files and talk directly with your friends")
# The extended descriptions: lines of at most 80 characters, as Debian's tools ask.
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel connects friends directly between their computers: share folders with
the friends you choose, search and open the files they share, and talk with
them.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY quorvel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program)
if(TARGET quorvel-nautilus)
  list(APPEND CPACK_COMPONENTS_ALL nautilus)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A package carries the architecture its binaries were built for: left alone, CPack asks dpkg, which
# names the build machine's (amd64 for a build cross-compiled for arm64 there).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "ppc64le")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ppc64el)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(riscv64|s390x)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quorvel)
# Each package's description follows the common summary line.
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "desktop-file-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "quorvel-nautilus")
# No maintainer scripts: CPack would write a postinst and a postrm that run ldconfig, since the
# plug-ins and libshellwick.so lie below /usr/lib, but they are private libraries in
# /usr/lib/quorvel, loaded by path, which the linker's cache never holds. CPack writes neither
# script when the package names its own; a named file that does not exist is not packaged
# (CPack warns "Adding file to tar" for each and goes on).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst"
                                               "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm")

set(CPACK_DEBIAN_NAUTILUS_PACKAGE_NAME quorvel-nautilus)
set(CPACK_COMPONENT_NAUTILUS_DESCRIPTION
    "Quorvel in the Nautilus file manager: the share verb of the context menu, the
emblem of shared items and the Quorvel facts of the properties.")
# The extension is the program's libshellwick.so seen from Nautilus: the same version of it.
set(CPACK_DEBIAN_NAUTILUS_PACKAGE_DEPENDS "quorvel (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_NAUTILUS_PACKAGE_ENHANCES "nautilus")
set(CPACK_DEBIAN_NAUTILUS_PACKAGE_SECTION gnome)
include(CPack)

# The Debian packages, made by CPack from the install of this build (no second
# build): `cpack --config <build>/CPackConfig.cmake -B <folder>` writes
#   tobjlib_<version>-1_<arch>.deb      the programs, the libraries, the units,
#                                       the man pages and the completion
#   tobjlib-dev_<version>-1_<arch>.deb  the header, tobjlib.pc, the .so links
# Install with `apt install ./tobjlib_*.deb` (apt fetches the dependencies).
# The files are installed under /usr; the documents Debian asks of every
# package (copyright, changelog) and the compressed man pages are made in the
# staging folder by PackageFiles.cmake.
# Packing never builds: the packages are made of what the build made (as
# `cmake --install` never builds either).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tobjlib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tobjlib")
# The Maintainer of the packages: -DTOBJ_PACKAGE_MAINTAINER="Name <address>".
set(TOBJ_PACKAGE_MAINTAINER "tobjlib developers <tobjlib@localhost>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${TOBJ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The units' install step names the programs by CMAKE_INSTALL_PREFIX: it must
# be /usr in the staging install, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageFiles.cmake)
set(CPACK_TOBJ_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tobjlib dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOBJLIB_PACKAGE_NAME tobjlib)
# dpkg-shlibdeps finds the shared libraries the programs need (libsmartcols1
# for tobj's tables among them) and makes them the package's Depends.
set(CPACK_DEBIAN_TOBJLIB_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for the two public libraries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# The ldconfig trigger for the libraries and our own maintainer scripts
# (systemd reloads the units), instead of CPack's, which call ldconfig.
set(CPACK_DEBIAN_TOBJLIB_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/tobjlib/postinst
    ${PROJECT_SOURCE_DIR}/packaging/tobjlib/postrm
    ${PROJECT_SOURCE_DIR}/packaging/tobjlib/triggers)
set(CPACK_DEBIAN_TOBJLIB_PACKAGE_RECOMMENDS "corosync")
set(CPACK_DEBIAN_TOBJLIB_PACKAGE_SUGGESTS "iproute2, nftables")
set(CPACK_COMPONENT_TOBJLIB_DESCRIPTION
    "stable names for the raw partitions of a shared-disk cluster
tobjlib gives the nodes of a shared-disk cluster stable names for the raw
logical partitions of their shared disks: a partition's name is stamped into
the extended boot record in front of it, and every node turns the stamps into
links of its own. This package holds the library with its Win32 platform
layer, the administrator's tool tobj, the node agent tobjnode, the link
manager tobjmgr with their systemd units, and the cluster manager library
that reads Corosync's membership.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME tobjlib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE_DEPENDS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "tobjlib (= ${PROJECT_VERSION}-1)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "stable names for the raw partitions of a shared-disk cluster (development)
tobjlib gives the nodes of a shared-disk cluster stable names for the raw
logical partitions of their shared disks. This package holds what a C or C++
program needs to build against the library: its header with the platform
layer's Win32 headers, tobjlib.pc for pkg-config and the libraries' links.")

include(CPack)

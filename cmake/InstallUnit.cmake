# Install step of one systemd unit (TOBJ_UNIT_SOURCE): its programs named by
# their paths under the prefix of this install.
get_filename_component(name "${TOBJ_UNIT_SOURCE}" NAME)
file(READ "${TOBJ_UNIT_SOURCE}" unit)
string(REPLACE "/usr/bin/" "${CMAKE_INSTALL_PREFIX}/${TOBJ_UNIT_BINDIR}/" unit "${unit}")
set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
message(STATUS "Installing: ${destination}/${name}")
file(WRITE "${destination}/${name}" "${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}/${name}")

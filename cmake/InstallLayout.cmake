# The application's reverse-DNS id: the desktop entry's name (<id>.desktop), the icon's name, the
# AppStream component and the well-known D-Bus name of the running window.
set(VELLOMAR_APP_ID io.vellomar.Slicer)

# Where an installed copy keeps its parts, relative to the install prefix. The application finds
# its engine and profile bundle from its own executable (<prefix>/bin/vellomar-slicer), so these
# are fixed here and compiled into the engine location code, never taken from GNUInstallDirs
# (whose libdir may carry a multiarch triplet).
set(VELLOMAR_INSTALL_BIN bin)
# The engine, a program of the application's own: <prefix>/lib/vellomar-slicer/engine/.
set(VELLOMAR_INSTALL_PROGRAMS lib/vellomar-slicer)
# The profile bundle and other architecture-independent data: <prefix>/share/vellomar-slicer/.
set(VELLOMAR_INSTALL_DATA share/vellomar-slicer)

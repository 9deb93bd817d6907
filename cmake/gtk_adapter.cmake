# The GTK 3 + WebKitGTK adapter (src/gtk/): GTK for the windows, WebKitGTK (webkit2gtk-4.1, its C
# API) for the page, GIO's GDBus for every D-Bus peer, libsoup 3 for the shell's own requests.
# It links no Qt module beyond QtCore, which the core keeps for URLs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0>=3.24)
# The print dialog of its own, so printing never runs a nested loop.
pkg_check_modules(GTK3_UNIX_PRINT REQUIRED IMPORTED_TARGET gtk+-unix-print-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)
pkg_check_modules(SOUP3 REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK_CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
pkg_check_modules(ENCHANT REQUIRED IMPORTED_TARGET enchant-2)
# Xlib for what GDK does not say: whether an X11 system tray owns its selection.
pkg_check_modules(GTK_X11 REQUIRED IMPORTED_TARGET x11)

file(GLOB quillmere_gtk_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/gtk/*.cpp" "${PROJECT_SOURCE_DIR}/src/gtk/*.c")
# The embedded files (the chime's sound), as a GResource compiled into the library.
enable_language(C)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(quillmere_gtk_resources_xml "${PROJECT_SOURCE_DIR}/src/gtk/gtk_resources.gresource.xml")
set(quillmere_gtk_resources_c "${CMAKE_CURRENT_BINARY_DIR}/quillmere_gtk_resources.c")
add_custom_command(OUTPUT "${quillmere_gtk_resources_c}"
  COMMAND "${GLIB_COMPILE_RESOURCES}" --sourcedir "${PROJECT_SOURCE_DIR}" --generate-source
          --c-name quillmere_gtk --target "${quillmere_gtk_resources_c}" "${quillmere_gtk_resources_xml}"
  DEPENDS "${quillmere_gtk_resources_xml}" "${PROJECT_SOURCE_DIR}/sounds/notification.wav"
  VERBATIM)
add_library(quillmere_gtk STATIC ${quillmere_gtk_sources} "${quillmere_gtk_resources_c}")
set_source_files_properties("${quillmere_gtk_resources_c}" PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(quillmere_gtk PUBLIC quillmere_ports quillmere_log quillmere_shared quillmere_minisign quillmere_secrets quillmere_chime
  PkgConfig::GTK3 PkgConfig::GTK3_UNIX_PRINT PkgConfig::WEBKIT2GTK PkgConfig::SOUP3 PkgConfig::GIO
  PkgConfig::GTK_LIBSECRET PkgConfig::GTK_CANBERRA PkgConfig::ENCHANT PkgConfig::GTK_X11)
set_target_properties(quillmere_gtk PROPERTIES AUTOMOC OFF)
# QtCore's "signals"/"slots" macros would rewrite GLib's and GTK's own uses of those words.
target_compile_definitions(quillmere_gtk PUBLIC QT_NO_KEYWORDS)
# The start page and the icons, read with QFile from QtCore's resources: the same
# files and paths as the Qt adapter's.
qt_add_resources(quillmere_gtk gtk_assets
  PREFIX "/"
  FILES offline/index.html icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/badge-dot.png
        icons/tray-fallback.png)
# The renderer's name, read once at start from a GL context of GTK's (libepoxy, which GTK uses).
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(quillmere_gtk PUBLIC PkgConfig::EPOXY)

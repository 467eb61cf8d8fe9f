# Run by `cmake --install` (and by CPack): writes the launchers of the file managers that have no
# extension of ours (Dolphin's service menu, Nemo's action) with shellwick-share's installed path,
# and installs them. Set before it (shellext/CMakeLists.txt): QV_LAUNCHER_SOURCE, QV_LAUNCHER_STAGING,
# QV_LAUNCHER_BINDIR and QV_LAUNCHER_DATADIR (the last two relative to the prefix, or absolute).
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${QV_LAUNCHER_${dir}}")
    set(full_${dir} "${QV_LAUNCHER_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${QV_LAUNCHER_${dir}}")
  endif()
endforeach()
# The templates name the folder as configure_file knows it.
set(CMAKE_INSTALL_FULL_BINDIR "${full_BINDIR}")
configure_file("${QV_LAUNCHER_SOURCE}/quorvel-share.desktop.in" "${QV_LAUNCHER_STAGING}/quorvel-share.desktop" @ONLY)
configure_file("${QV_LAUNCHER_SOURCE}/quorvel-share.nemo_action.in" "${QV_LAUNCHER_STAGING}/quorvel-share.nemo_action"
               @ONLY)
# file(INSTALL) puts DESTDIR in front and records the files in the install manifest.
# KDE asks a service menu to be executable only where a user put it himself (below his home); in
# the system's folder it is read as it is, so it is an ordinary file there. It is KDE's own kind of
# entry (Type=Service, X-KDE-ServiceTypes, MimeType=all/all;), which the freedesktop validator
# (desktop-file-validate) does not know: tools/check-install.sh checks its keys instead.
file(INSTALL "${QV_LAUNCHER_STAGING}/quorvel-share.desktop" DESTINATION "${full_DATADIR}/kio/servicemenus"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${QV_LAUNCHER_STAGING}/quorvel-share.nemo_action" DESTINATION "${full_DATADIR}/nemo/actions")

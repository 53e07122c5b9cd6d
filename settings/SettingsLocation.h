// SPDX-License-Identifier: MIT
#pragma once

// Where the settings file lives. A copy of the program in a folder of its own keeps "save.ini"
// beside the executable, as it always has: a portable copy, whose settings go where its folder
// goes. A copy installed where the user may not write (under /usr or /opt) keeps it in the
// user's configuration folder instead. Every rule of the file is the same in either place.
// Paths keep the system's bytes (see NativePath.h): a folder whose name is not UTF-8 is still
// that folder.

#include <QByteArray>
#include <QString>

// Whether working out the path makes the configuration folder when it is missing: the program
// does, so that its first write can go through; a look at where the file would be does not.
enum class FolderCreation { Create, None };

// The running executable's full path.
QString executableFilePath();

// "save.ini" in executableDirectory (the system's bytes) when that folder holds a save.ini or
// may be written (for root: and is not under /usr or /opt); otherwise
// $XDG_CONFIG_HOME/kvelta/save.ini, or ~/.config/kvelta/save.ini when XDG_CONFIG_HOME is unset or
// not an absolute path, its missing folders created (0700) unless they would be root's in another
// user's folder (foreignOwner). Without an absolute HOME either, the file stays beside the
// executable.
QString settingsFilePathIn(const QByteArray &executableDirectory,
                           FolderCreation folders = FolderCreation::Create);

// settingsFilePathIn the running executable's directory.
QString settingsFilePath(FolderCreation folders = FolderCreation::Create);

// The user whose folder a path lies in, when this process runs as root and the path's folder, or
// any folder above it, belongs to someone else: a home that `sudo -E` passed on in HOME. A file
// or folder root made there would be root's, which that user could neither change nor remove,
// and his next start could not save its settings; so root makes nothing there, not even the
// folders settingsFilePathIn would. Empty for every other process and path.
QString foreignOwner(const QByteArray &path);

#pragma once

#include "sharing/props/picturereader.h"

// Qt's image readers (QtGui, no widgets) as the engine's readers of the further picture formats.
// Any thread: each call makes its own reader.
TPictureReader QtPictureReader();

// SetPictureReader(QtPictureReader()): called at start by the program and the file-serving
// plug-in, the users of the engine that link QtGui.
void InstallQtPictureReader();

#pragma once

#include <string>
#include <vector>

// A shortcut on this desktop is a symbolic link.
bool IsShortcut(const std::string& path);
bool IsDirectory(const std::string& path);

// Appends the files on the clipboard, in clipboard order. The program installs the provider that
// reads the clipboard; without one (no GUI application runs) nothing is appended.
using ClipboardFilesProvider = std::vector<std::string> (*)();
void SetClipboardFilesProvider(ClipboardFilesProvider provider);
void GetClipboardFiles(std::vector<std::string>& list);

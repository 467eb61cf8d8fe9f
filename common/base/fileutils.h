#pragma once

#include <string>
#include <vector>

// A shortcut on this desktop is a symbolic link.
bool IsShortcut(const std::string& path);
bool IsDirectory(const std::string& path);

// The extension of a file name, path or URL, with its dot: the text from the last "." after the
// last "/"; empty when there is none. Kept as written (no case change).
std::string ExtractFileExt(const std::string& fileName);

// Appends the files on the clipboard, in clipboard order. The program installs the provider that
// reads the clipboard; without one (no GUI application runs) nothing is appended.
using ClipboardFilesProvider = std::vector<std::string> (*)();
void SetClipboardFilesProvider(ClipboardFilesProvider provider);
void GetClipboardFiles(std::vector<std::string>& list);

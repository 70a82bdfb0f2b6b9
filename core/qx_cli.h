// Shared behaviour of the command-line programs (qxvm, qxc, qxdis, qxpack,
// qxstubs, qxtest): how they answer --help and --version, how they report
// misuse, how they read input files and how they write output files.
//
// Inputs: a directory or anything longer than the caller's limit (a device
// such as /dev/zero never ends) is refused with a message instead of being
// read forever or thrown at the reader.
//
// Outputs: a regular file (or a missing one) is written through a temporary
// file in the same folder renamed into place, so a failed write never leaves
// half a file and a symbolic link keeps pointing at the file it names. An
// existing target that is not a regular file (a device such as /dev/null, a
// named pipe) is written in place: it is never deleted or replaced.
// Pictures (screenshots) follow the same rules except for named pipes, which
// they refuse: a picture is asked for by a channel or a signal that must go
// on answering, and a pipe nobody reads would hold the writer for ever.
//
// Settings files (config.ini, the skin's image list) must be regular files:
// they are opened without waiting, so a named pipe or a device in their place
// is refused with a message instead of blocking the reader.
//
// Host-side code: everything here uses the host heap, never the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxcli {

// The version every program reports (the VM's own version).
inline constexpr const char* kVersion = "1.10.4.3";

// Prints "<program> (QxVM) <version>" on stdout.
void printVersion(const char* program);

// Reports misuse: "<program>: <message>" and a hint to --help on stderr.
// Returns the exit status of misuse, 2.
int misuse(const char* program, std::string_view message);

// Reads the whole file at path into out. Refuses directories and inputs
// longer than limit bytes. False with a one-line reason in error.
bool readInput(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* error);
bool readInput(const std::string& path, size_t limit, std::string& out, std::string* error);

// Writes bytes as the file at path (see above). False with a one-line
// reason in error; a regular target is then left as it was.
bool writeOutput(const std::string& path, std::string_view bytes, std::string* error);

// Writes a picture as the file at path: writeOutput's rules, except that a
// named pipe (also one a symbolic link names) is refused at once and a device
// is opened without waiting. False with a one-line reason.
bool writePicture(const std::string& path, std::string_view bytes, std::string* error);

// Reads the whole regular file at path, at most limit bytes. Anything that is
// not a regular file (a named pipe, a device, a directory) is refused without
// waiting for a writer. False with a one-line reason in error.
bool readRegularFile(const std::string& path, size_t limit, std::string& out, std::string* error);

// True when output would overwrite input: the same file (device and inode),
// or, for a missing output, the same path once normalised.
bool sameFile(const std::string& output, const std::string& input);

// Limit of the size text in messages: "16 MiB", "512 KiB", "100 bytes".
std::string sizeText(size_t bytes);

// The files installed with the programs, found from the running program's
// own place (so an installed program and one run from a build tree both find
// theirs, whatever the working directory):
//   installed    PREFIX/share/qxvm/{stubs,packages,skin,fonts} beside PREFIX/bin
//   build tree   BUILD/stubs, BUILD/apps, BUILD/assets, BUILD/fonts (programs in BUILD and BUILD/tools)
enum class DataFolder {
    Stubs,     // the native stub packages (*.qxtar)
    Packages,  // the shipped packages: the system package qxvm.qxtar and the demo's demo.qxtar
    Skin,      // the project's skin: kSkinFiles
    Fonts,     // the terminal's font files: the display font "FG00", the printer fonts
};
// The folder, "" when none is there.
std::string dataFolder(DataFolder which);
// The skin's files, in its folder and in a terminal folder: the window's
// settings, the image list config.ini names (skinFile), the tray icon and
// the about box's logo.
inline constexpr const char* kSkinFiles[] = {"config.ini", "skins.lst", "icon.ico", "logo.bmp"};
// The folder of the running program ("" when /proc/self/exe cannot be read).
std::string programFolder();

}  // namespace qxcli

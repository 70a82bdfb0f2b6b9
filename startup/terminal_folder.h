// Terminal folders: the working directory a terminal runs in holds its
// settings ("config.ini", the skin's image list, "icon.ico"), its packages
// (the system package qxvm.qxtar, the applications, the native stub
// packages) and, once it has run, its files and its log "$LG$".
#pragma once

#include <string>

// qxvm --init DIR: makes DIR a ready terminal (the demo) from the files
// installed with the program (core/qx_cli.h, dataFolder): the shipped
// packages, the native stub packages and the project's skin. DIR must be
// missing or empty. Returns the exit status (1 with the reason on stderr).
int QX_InitTerminalFolder(const std::string& dir);

// When the working directory is no terminal folder (it has no config.ini):
// the one line that says how to get one; "" otherwise.
std::string QX_TerminalFolderHint();

// The hint's advice alone: how to make a terminal folder.
inline constexpr const char* kMakeTerminalFolder =
    "\"qxvm --init DIR\" makes a terminal folder with the demo, \"qxnew NAME\" one with a new application";

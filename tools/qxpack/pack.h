// Package archives for host tools: create, list and extract with the
// archive library the terminal itself uses (one writer of the layout).
// The arena must be set up (qxToolArenaInit) before calling these.
#pragma once

#include <string>
#include <vector>

// Sets up the terminal arena and file system for a host tool (once).
void qxToolArenaInit();

// Creates archive from files; entries are named by the files' base names.
bool qxPackCreate(const std::string& archive, const std::vector<std::string>& files, std::string* error);

struct QxPackEntry {
    std::string name;
    uint32_t size;
};
bool qxPackList(const std::string& archive, std::vector<QxPackEntry>& entries, std::string* error);

// Extracts every entry (or the named ones) into the current folder. Entry
// names reduce to their base names, so nothing is written outside it.
bool qxPackExtract(const std::string& archive, const std::vector<std::string>& only, std::string* error);

// Package resources: the terminal's file system takes names of at most 4
// characters, so every longer name (package archives, fonts, images) is
// mapped to a generated short name "R000" ... "R999". The mapping is the
// table file "$RST" (a CSTD table at offset 0): one record per long name,
// its SFG the long name and then the short name, each a string (a length
// byte and the characters). Names are compared case-sensitively.
//
// A name of at most 4 characters that does not begin with "R" is a short
// name and is used as it is; every other name of at most 255 characters is
// a long name; longer names are refused.
//
// Installed as the resource file functions of the file API, so every part of
// the system that creates, finds, renames or deletes a file by name goes
// through it. Edits of "$RST" are crash-safe like every table edit.
#pragma once

#include <cstdint>

struct TString;
struct TList;

inline constexpr const char* kResourceTable = "$RST";

// The five resource file functions.
bool WS_Resources_Create(const char* name, char* trueName, uint8_t mode);
bool WS_Resources_Get(const char* name, char* trueName, uint8_t mode);
// A long name renamed to a long name that has a record already replaces it
// (its short file is deleted): there is exactly one record per long name.
bool WS_Resources_Rename(const char* from, const char* to);
bool WS_Resources_Delete(const char* name);
// Deletes every mapped file, "$RST" and every leftover R000 ... R999.
bool WS_Resources_Clear();

// Installs the five functions and creates the name cache.
bool WS_Resources_Install();
void WS_Resources_UnRegister();

// Looks a long name up (the cache first, then "$RST"); on success the
// short name is copied to shortName (room for 5 bytes).
bool WS_Resources_Find(const char* longName, char* shortName);
// Calls visit for every record of "$RST" in order; false when the table
// can't be opened.
bool WS_Resources_ForEach(void (*visit)(const char* longName, const char* shortName, void* context), void* context);
// The first of R000 ... R999 that does not open (5 bytes), or false.
bool WS_GetFileUniqueName(char* out);

// ---- the name cache ------------------------------------------------------------------
void WS_CacheInit();
void WS_CacheTerm();
bool WS_CacheIsInit();
void WS_CacheClear();
// Index of the name in the list or -1; *freeSlot is the first entry whose
// long name is empty (-1 when none).
int32_t WS_CacheIndexOf(TList* list, const char* name, int32_t* freeSlot);
bool WS_CacheGet(const char* longName, char* shortName);
void WS_CacheRemove(const char* longName);
bool WS_CachePut(const char* longName, const char* shortName);

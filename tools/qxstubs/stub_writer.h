// Native stub packages: for every package URL under which natives are
// registered, the script module whose functions are CALL_NATIVE of their own
// index followed by RETURN, with the registered names and argument counts,
// packed as the archive the loader looks for (<package>.qxtar).
#pragma once

#include <string>
#include <vector>

#include "vm/module_writer.h"

// The stub module of one native pool (names and argument counts as registered;
// a later registration of a name shadows an earlier one).
QxModuleWriter qxStubModuleForPool(const char* url);

// Writes <outDir>/<package>.qxtar for every registered package; the written
// archive names go to written. False with a message on failure.
bool qxWriteNativeStubs(const std::string& outDir, std::vector<std::string>* written, std::string* error);

// The JSON module, "package://libs#json/json.wmlsc": scripts hold cJSON
// documents as externals of kind 43 and move values between JSON and script
// values (numbers, strings, booleans, script lists for arrays, documents for
// objects).
#pragma once

// Registers every function of the module (the allocation hooks are in
// cJSON already); true when all were registered.
bool VM_JSON_Register();

// Puts the module's allocation hooks into cJSON: inside the module's natives
// cJSON allocates from the arena, elsewhere from the host heap. They are
// installed before main runs; a program that changes cJSON's hooks puts
// them back with this before the natives run again.
void VM_JSON_InstallHooks();

// Nesting limit of JSON documents (containers on the longest path): cJSON
// refuses deeper texts, and `add` refuses values that would nest deeper.
inline constexpr int kJsonMaxDepth = 1000;

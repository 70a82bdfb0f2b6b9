// The JSON module, "package://libs#json/json.wmlsc": scripts hold cJSON
// documents as externals of kind 43 and move values between JSON and script
// values (numbers, strings, booleans, script lists for arrays, documents for
// objects).
#pragma once

// Installs the module's allocation hooks into cJSON (once) and registers
// every function of the module; true when all were registered.
bool VM_JSON_Register();

// Nesting limit of JSON documents (containers on the longest path): cJSON
// refuses deeper texts, and `add` refuses values that would nest deeper.
inline constexpr int kJsonMaxDepth = 1000;

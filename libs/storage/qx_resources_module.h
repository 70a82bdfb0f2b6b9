// Start-up side of the package resources: installing the resource layer
// with the INI library, and loading the package archives it lists.
#pragma once

// Installs the resource file functions, creates the name cache and
// registers the INI library ("package://libs#res/ini.wmlsc").
bool WS_Resources_Register();
// Registers the INI library's natives alone (for the stub package writer).
bool VM_Ini_register();
// Loads every module of every ".qxtar" resource under its package name (the
// long name without ".qxtar").
bool WS_Resources_Load_All();

// The XML module, "package://libs#xml/xml.wmlsc": scripts hold XML elements
// (xml_tree.h) as externals of kind 11, parse documents from strings and
// streams, walk and change them, and write them to strings and streams.
#pragma once

// Registers every function of the module; true when all were registered.
bool VM_XML_Register();

// The files qxnew writes for a new application, as texts with placeholders:
//   @NAME@     the application's (and its package's) name
//   @TITLE@    the name centred on the 21 columns of the skin's display
//   @QXVM@, @QXC@, @QXPACK@   the programs qxnew found (for run.sh)
//   @STUBS@, @SKIN@           the folders of the native stubs and of the skin
#pragma once

namespace qxnew {

struct Template {
    const char* path;  // in the new folder; may hold @NAME@
    const char* text;
    bool executable;
};

// Every file but config.ini (copied from the installed skin) and the link
// tests/@NAME@ -> ../@NAME@.
extern const Template kTemplates[];
extern const unsigned kTemplateCount;

}  // namespace qxnew

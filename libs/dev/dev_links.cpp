// The link table of the device kinds (see dev_links.h): empty until the
// communications layer installs its functions.
#include "libs/dev/dev_links.h"

namespace {

DevLinks gLinks{};

}  // namespace

const DevLinks& devLinks() { return gLinks; }
void devLinksInstall(const DevLinks& links) { gLinks = links; }

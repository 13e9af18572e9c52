// The scripted peer lives entirely in its header; this file stays so that
// test folders which compile it into their executables keep building.
#include "servers/support/scripted_peer.h"

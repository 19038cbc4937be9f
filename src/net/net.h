// The network subsystem's headers in one include: the unit network, the global network, discovery
// and set-up, the changeover, the links and the transmit and receive processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "memory/array.h"
#include "net/changeover/changeover.h"
#include "net/changeover/watchdog.h"
#include "net/changeover/xover.h"
#include "net/global/gblfile.h"
#include "net/global/gblnodes.h"
#include "net/identity.h" // the peers' address records
#include "net/links.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/receive.h" // the receive process the link tasks call
#include "net/records.h"
#include "net/setup/cfdfolder.h"
#include "net/setup/discovery.h" // the discovery service
#include "net/setup/setupzeb.h"  // the set-up service
#include "net/transmit.h"        // the transmit process, its workspace and hook
#include "net/txbuffer.h"
#include "port/wintypes.h"

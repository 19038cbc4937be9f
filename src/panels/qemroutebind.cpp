// Where the router-control files of the panels plug in: their slots of the folder's hook table
// and the router model's notice of renamed inputs and outputs.
#include "panels/qemroute.h"
#include "router/router.h"

namespace {

void build_destinations(ITEM_TREE_NODE *node, const OPTION *option, const char *item,
                        ITEM_TREE_NODE *search) {
    buildTreeDestinations(node, option, item, search != nullptr);
}

void build_sources(ITEM_TREE_NODE *node, ITEM_TREE_NODE *dst, WORD levels, const OPTION *option,
                   const char *item, ITEM_TREE_NODE *search) {
    buildTreeSources(node, dst, levels, option, item, search != nullptr);
}

void go_announce(QEM_PORT *lp) {
    goAnnounce(lp);
}

} // namespace

void qemroute_bind() {
    qem_hooks.build_destinations = build_destinations;
    qem_hooks.build_sources = build_sources;
    qem_hooks.reserve_buttons = reserve_buttons;
    qem_hooks.init_announce = initAnnounce;
    qem_hooks.go_announce = go_announce;
    qem_hooks.update = qem_update;
    qem_hooks.page_event = qem_page_event;
    qem_hooks.rebuild_destinations = rebuild_destinations_for;
    qem_hooks.rebuild_sources = rebuild_sources_for;
    router_hooks.qem_rd_update = qem_rd_update;
}

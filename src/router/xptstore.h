// Stored crosspoints: a non-volatile router keeps its outputs' selections in one object file,
// "<router name>.XPT" in the configuration folder, written by the configuration buffer task
// and applied at start-up before the tally engine starts.
#pragma once

#include "router/router.h"

void router_xpt_store_init();
char *router_xpt_filename(const char *router_name, char *filename, WORD size);
OBTHDL router_xpt_storage_handle(MEMIDX router, OBTHDL storage_hdl, BOOL set);
// A non-volatile router whose name is not a plain file name ('/', "..", control characters)
// is refused by the file registry with a warning and keeps no store.
void router_xpt_store_setup(MEMIDX router);
// Applies the stored records: each output named ends with exactly its stored inputs, and no
// one is told of them. Damaged records are reported by the reader and never applied.
void router_xpt_retrieve(MEMIDX router);
void router_xpt_refresh();
void router_xpt_store(MEMIDX output);
void router_xpt_store_execute(WORD output);

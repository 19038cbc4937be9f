// The record permission files.
#include "web/wapi_rpf.h"

void wapi_record_permission_directory_setup() {}

void wapi_rpf_clear() {}

// Stand-in for the configuration file conversion, until it is built: logs its name.
#pragma once

void cfg_file_format_check();

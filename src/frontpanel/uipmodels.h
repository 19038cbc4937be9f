// The device list's model texts: a description (or none) and a maker's code or name for every
// device-model row.
#pragma once

constexpr int UIP_MODEL_ROWS = 157;
extern const char *const plain_model_descriptions[UIP_MODEL_ROWS];
extern const char *const dev_manufacturer[UIP_MODEL_ROWS];

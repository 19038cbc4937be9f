// The link monitor's model questions, answered from the device-model table. Kept apart from the
// table so that only a program that starts the monitor links the monitor in.
#include "comm/devmodel.h"
#include "core/comled.h"

void comm_comled_models_register(WORD (*led_no)(WORD model, WORD lport),
                                 void (*led_set)(WORD model, WORD lport, WORD mask, WORD colour),
                                 const BYTE *async_port_error) {
    COMLED_MODELS models{};
    models.max_device_model = max_device_model;
    models.comm_device_max_logical = comm_device_max_logical;
    models.comm_led_no = led_no;
    models.comm_hardware_serial = comm_hardware_serial;
    models.comm_device_iptype = comm_device_iptype;
    models.comm_short_device_name = comm_short_device_name;
    models.comm_led_set = led_set;
    models.comm_async_port_error = async_port_error;
    comled_models_register(&models);
}

// Test surroundings of the alarm-controller reader: the router model with output control, the
// row 19 driver on logical port 2, whose device path is a pty whose master side the bus master
// of tests/peers/alarm_master.h plays, with a table of controllers.
#pragma once

#include <memory>
#include <string>

#include "comm/serial/async.h"
#include "peers/alarm_master.h"
#include "readers/reader_env.h"
#include "readers/zeb/qralma/qralma.h"
#include "support/pty.h"

namespace zeb_test {

inline zeb_alarm::Controller alarm_cam1() {
    return zeb_alarm::two_channel_controller("CAM1", {131, 7});
}

class AlarmEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 2;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(qralma_register());
        ASSERT_TRUE(qralma_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        master_ = std::make_unique<zeb_alarm::Master>(pty_.master);
    }
    void TearDown() override {
        if (master_)
            master_->stop();
        if (router_ != NULL_MEMIDX && qralma_port_of(PORT))
            qralma_remove(PORT, router_, TRUE);
        RouterEnv::TearDown();
    }

    // The alarm bus router named as the unit's own station, set up on the port.
    void start_bus(const char *name = "ALMU") {
        router_ = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(router_);
            rec->model = RM_QRALMA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_QRALMA, PORT), router_, TRUE, qralma_init_fnc);
        ASSERT_TRUE(qralma_setup(PORT, 0, 0, 0, 0, "", RM_QRALMA, router_, TRUE));
        ASSERT_NE(qralma_port_of(PORT), nullptr);
    }
    MEMIDX define(const char *secondary) {
        return create_router_output(router_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    WORD device(const char *name) {
        rws_lock(&qralma_model_rws);
        WORD d = qralma_device_find(name, strlen(name));
        rws_unlock(&qralma_model_rws);
        return d;
    }
    // The device's conditions all reported: its walk is over.
    bool configured(const char *name, WORD conditions) {
        WORD d = device(name);
        if (d == QRALMA_NO_DEVICE)
            return false;
        rws_lock(&qralma_model_rws);
        const QRALMA_DEVCTRL &dev = qralma_devctrl[d];
        WORD n = 0;
        bool walked = dev.store && dev.objects_received == dev.objects_reported;
        for (const QRALMA_CHNL &c : dev.chnl)
            if (c.present)
                n = static_cast<WORD>(n + c.objects_received);
        rws_unlock(&qralma_model_rws);
        return walked && n == conditions;
    }
    std::string alx(const char *dev, const char *ch, const char *sg, const char *cd,
                    const char *mask, const char *style, const char *length = "",
                    const char *quantity = "", const char *index = "",
                    UNIT_TYPE type = EXP_STATDEV) {
        char text[300] = "";
        qralma_get_alarm_status(text, sizeof text, dev, ch, sg, cd, mask, style, length, quantity,
                                index, FALSE, type);
        return text;
    }
    std::string aln(const char *dev, const char *ch, const char *sg = "", const char *cd = "",
                    const char *style = "") {
        char text[300] = "";
        qralma_get_alarm_name(text, sizeof text, dev, ch, sg, cd, style, FALSE, EXP_STATDEV);
        return text;
    }

    PtyPair pty_;
    std::unique_ptr<zeb_alarm::Master> master_;
    MEMIDX router_ = NULL_MEMIDX;
};

} // namespace zeb_test

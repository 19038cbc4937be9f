// Report records built from memory: the exact bytes of "DR", "SN" and "DN", and the code letters
// alone for what has nothing to report.
#include <cstring>
#include <string>

#include "router/rdef.h"
#include "router/router_env.h"

using namespace zeb_test;

namespace {

class Report : public RouterEnv {
protected:
    // R1 of unit 5 on port 2, model 33, address1 10.0.0.1, address2 0, empty format.
    MEMIDX r1() {
        MEMIDX r = router("R1");
        router_lock lock;
        ROUTER *rec = router_record(r);
        rec->interface_no = 5;
        rec->port = 2;
        rec->model = RM_ENCOREA;
        rec->address1 = 0x0a000001;
        rec->address2 = 0;
        rec->format[0] = '\0';
        return r;
    }
    template <typename IO> static void names(IO *io, WORD priority, STYLE a, STYLE b) {
        io->priority = priority;
        io->styleA = a;
        io->styleB = b;
    }
    static std::string report(WORD (*builder)(DWORD, char *, WORD), DWORD index) {
        char buffer[1020];
        memset(buffer, 0x55, sizeof buffer);
        WORD length = builder(index, buffer, sizeof buffer);
        return std::string(buffer, length);
    }
};

TEST_F(Report, RouterRecordHasTheRecordsLayout) {
    MEMIDX r = r1();
    EXPECT_EQ(report(build_router_report, r), std::string("DR"
                                                          "5"
                                                          "2"
                                                          "0a000001"
                                                          "00000000"
                                                          "21"
                                                          "100"
                                                          "100"
                                                          "R1\0\0",
                                                          32));

    // A router no unit owns (one named on demand) has no unit digit to write: the code alone.
    MEMIDX implicit = router("ONDEMAND");
    EXPECT_EQ(report(build_router_report, implicit), "DR");
    EXPECT_EQ(report(build_router_report, 4000), "DR");
}

TEST_F(Report, InputAndOutputRecordsCarryNamesStylesAndPriorities) {
    MEMIDX r = r1();
    MEMIDX i1 = input(r, "I1");
    MEMIDX o1 = output(r, "O1");
    {
        router_lock lock;
        names(router_input_record(i1), 16, DS_LONG, DS_STYLEA);
        names(router_output_record(o1), 0x2f, DS_TLYAREA5, DS_PRIMARY);
        ROUTER_OUTPUT *o = router_output_record(o1);
        strcpy(o->short_name, "Short");
        strcpy(o->long_name, "Long");
        o->name_priority[0] = 3;
        o->name_priority[1] = 0xfe;
    }
    EXPECT_EQ(report(build_router_input_report, i1), std::string("SN"
                                                                 "R1\0"
                                                                 "I1\0"
                                                                 "10"
                                                                 "3"
                                                                 "4"
                                                                 "\0\0"
                                                                 "00"
                                                                 "00",
                                                                 18));
    EXPECT_EQ(report(build_router_output_report, o1), std::string("DN"
                                                                  "R1\0"
                                                                  "O1\0"
                                                                  "2f"
                                                                  "a"
                                                                  "0"
                                                                  "Short\0"
                                                                  "Long\0"
                                                                  "03"
                                                                  "fe",
                                                                  27));

    // An input known only by its secondary name is reported under it.
    MEMIDX s = create_router_input(r, "SEC", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(s, NULL_MEMIDX);
    EXPECT_EQ(report(build_router_input_report, s).substr(0, 9), std::string("SN"
                                                                             "R1\0"
                                                                             "SEC\0",
                                                                             9));
    EXPECT_EQ(report(build_router_input_report, 9999), "SN");
}

} // namespace
